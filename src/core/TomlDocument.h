// Codex's settings read with a real TOML reader (toml++), to check an edit before it is
// written. The edits themselves stay byte edits (AgentConnector), so that the user's comments
// and layout survive; this only answers whether a text is valid TOML and where it declares an
// MCP server.
//
//   Result<TomlDocument, std::string> doc = TomlDocument::parse(text);
//   if (!doc) log(doc.error());     // "line 4, column 1: cannot redefine existing table ..."
//   if (auto entry = doc.value().mcpServer("nocturo")) use(entry->line, entry->command);
//
// An entry counts in every form TOML allows: a `[mcp_servers.nocturo]` table with any quoting
// or spacing, an inline table under `[mcp_servers]`, dotted keys, or a top-level inline table.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/Result.h"

namespace noxa {

class TomlDocument final {
public:
    // An MCP server declared in the document.
    struct Server {
        // Where the declaration begins, counting lines from 1.
        std::uint32_t line = 0;
        // Its "command" when that is a string.
        std::optional<std::string> command;
    };

    // The document, or the reader's reason for refusing it: "line L, column C: what is wrong".
    static Result<TomlDocument, std::string> parse(std::string_view text);

    TomlDocument(TomlDocument&&) noexcept;
    TomlDocument& operator=(TomlDocument&&) noexcept;
    ~TomlDocument();

    // The entry `name` under the top-level "mcp_servers" table, whatever its value (a table, or
    // anything else a user may have written there).
    [[nodiscard]] std::optional<Server> mcpServer(std::string_view name) const;

private:
    struct Tables;
    explicit TomlDocument(std::unique_ptr<Tables> tables);
    std::unique_ptr<Tables> m_tables;
};

}  // namespace noxa
