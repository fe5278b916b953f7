// A throw-away home folder for agent tests, with helpers to lay out and inspect agent files.
//
//   AgentTestHome home;
//   home.write(".cursor/mcp.json", "{}", 0600);
//   AgentConnector connector = home.connector("/Applications/Nocturo.app/noxa");
//   EXPECT_EQ(home.contents(".cursor/mcp.json"), "...");
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/AgentConnector.h"

namespace noxa::testing {

class AgentTestHome final {
public:
    AgentTestHome() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "noxa-agents-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "mkdtemp failed";
        m_path = pattern;
    }
    AgentTestHome(const AgentTestHome&) = delete;
    AgentTestHome& operator=(const AgentTestHome&) = delete;
    ~AgentTestHome() {
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }

    [[nodiscard]] const std::string& path() const { return m_path; }
    std::string operator/(std::string_view relative) const {
        return m_path + "/" + std::string(relative);
    }

    // Writes a file (creating folders) with the given permission bits.
    void write(std::string_view relative, std::string_view bytes, mode_t mode = 0644) const {
        const std::filesystem::path file = *this / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        std::filesystem::permissions(file, static_cast<std::filesystem::perms>(mode));
    }

    // Writes a whole file at a full path, as another program would.
    static void writeFile(const std::string& path, std::string_view bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }

    // A file's bytes at a full path, or nothing when there is no readable file.
    static std::optional<std::string> readFile(const std::string& path) {
        if (std::filesystem::is_directory(path))
            return std::nullopt;
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return std::nullopt;
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    void makeFolder(std::string_view relative) const {
        std::filesystem::create_directories(*this / relative);
    }

    // The file's bytes, or nothing when there is no readable file.
    [[nodiscard]] std::optional<std::string> contents(std::string_view relative) const {
        std::ifstream in(*this / relative, std::ios::binary);
        if (!in || std::filesystem::is_directory(*this / relative))
            return std::nullopt;
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    [[nodiscard]] bool exists(std::string_view relative) const {
        std::error_code error;
        return std::filesystem::exists(std::filesystem::symlink_status(*this / relative, error));
    }

    [[nodiscard]] mode_t mode(std::string_view relative) const {
        struct stat info {};
        if (::stat((*this / relative).c_str(), &info) != 0)
            return 0;
        return info.st_mode & 07777;
    }

    // Every entry under the home: path -> bytes, "<folder>" or "-> target".
    [[nodiscard]] std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> entries;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_path)) {
            const std::string relative = std::filesystem::relative(entry.path(), m_path).string();
            if (entry.is_symlink()) {
                entries[relative] = "-> " + std::filesystem::read_symlink(entry.path()).string();
            } else if (entry.is_directory()) {
                entries[relative] = "<folder>";
            } else {
                entries[relative] = contents(relative).value_or("<unreadable>");
            }
        }
        return entries;
    }

    // A connector for this home: `claude` looked for in two places under it, desktop entries in
    // two folders under it, apps' settings in its ".config", programs in its "bin".
    [[nodiscard]] AgentConnector connector(std::string helperPath,
                                           AgentConnector::Run run = refuseToRun) const {
        return AgentConnector(
            m_path, std::move(helperPath),
            {*this / ".local/share/applications", *this / "usr/share/applications"},
            {*this / ".local/bin/claude", *this / ".claude/local/claude"}, std::move(run),
            *this / ".config", {*this / "bin"});
    }

    static int refuseToRun(const std::string&, const std::vector<std::string>&) {
        ADD_FAILURE() << "no program should run here";
        return -1;
    }

private:
    std::string m_path;
};

}  // namespace noxa::testing
