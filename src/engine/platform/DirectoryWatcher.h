// Watching a folder for changes of its entries (files written, deleted, renamed).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace nocturo {

// A live watch on one folder. Destroying it stops the watch and closes its descriptor; that may
// happen from inside its own `onChange`.
class DirectoryWatch {
public:
    virtual ~DirectoryWatch() = default;
    // The inode number of the folder this watch was opened on.
    [[nodiscard]] virtual std::uint64_t inode() const = 0;
    // False once the system has dropped the watch (for example its folder was deleted), so that
    // a new folder that reuses the inode number is not mistaken for the watched one.
    [[nodiscard]] virtual bool isLive() const { return true; }
};

class DirectoryWatcher {
public:
    virtual ~DirectoryWatcher() = default;
    // Watches `path`; `onChange` runs on the main thread after entries change. Gives nothing
    // when the folder cannot be opened.
    virtual std::unique_ptr<DirectoryWatch> watch(const std::string& path,
                                                  std::function<void()> onChange) = 0;
};

}  // namespace nocturo
