// A fresh folder under $TMPDIR (or /tmp) for one test, removed with everything in it afterwards.
//
//   TempFolder temp;
//   std::string file = temp.path() + "/state.json";
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

class TempFolder final {
public:
    TempFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/nocturo-test.XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Empty if the folder could not be made.
    [[nodiscard]] const std::string& path() const { return m_path; }

private:
    std::string m_path;
};
