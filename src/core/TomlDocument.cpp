#include "TomlDocument.h"

#include <string>

// toml++ is used header-only, in this file alone, and without exceptions: neither the helper nor
// the app needs its shared library at run time, and the fuzzers instrument the reader too.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

namespace noxa {

struct TomlDocument::Tables {
    toml::table root;
};

Result<TomlDocument, std::string> TomlDocument::parse(std::string_view text) {
    toml::parse_result parsed = toml::parse(text);
    if (!parsed) {
        const toml::parse_error& error = parsed.error();
        return "line " + std::to_string(error.source().begin.line) + ", column " +
               std::to_string(error.source().begin.column) + ": " +
               std::string(error.description());
    }
    auto tables = std::make_unique<Tables>();
    tables->root = std::move(parsed).table();
    return TomlDocument(std::move(tables));
}

TomlDocument::TomlDocument(std::unique_ptr<Tables> tables) : m_tables(std::move(tables)) {}
TomlDocument::TomlDocument(TomlDocument&&) noexcept = default;
TomlDocument& TomlDocument::operator=(TomlDocument&&) noexcept = default;
TomlDocument::~TomlDocument() = default;

std::optional<TomlDocument::Server> TomlDocument::mcpServer(std::string_view name) const {
    const toml::table* servers = m_tables->root["mcp_servers"].as_table();
    if (servers == nullptr)
        return std::nullopt;
    const toml::node* entry = servers->get(name);
    if (entry == nullptr)
        return std::nullopt;
    Server server{.line = entry->source().begin.line, .command = std::nullopt};
    if (const toml::table* table = entry->as_table()) {
        if (std::optional<std::string> command = (*table)["command"].value<std::string>())
            server.command = std::move(command);
    }
    return server;
}

}  // namespace noxa
