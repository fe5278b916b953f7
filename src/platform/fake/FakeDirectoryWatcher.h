// Folder watches over real folders (the inode is read with stat) whose change events a test
// fires, as the file system would after an entry was written, deleted or renamed.
//
//   FakeDirectoryWatcher watcher;
//   auto watch = watcher.watch(dir + "/requests", [] { scan(); });
//   watcher.notify(dir + "/requests");   // scan() runs
//   watcher.drop(dir + "/requests");     // the system gave the watch up: isLive() is false
//   watcher.vanish(dir);                 // the folder was deleted: dropped, then told
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/platform/DirectoryWatcher.h"

namespace nocturo {

class FakeDirectoryWatcher final : public DirectoryWatcher {
public:
    std::unique_ptr<DirectoryWatch> watch(const std::string& path,
                                          std::function<void()> onChange) override;

    // Calls `onChange` of every watch on `path` that is still open.
    void notify(const std::string& path);
    // Marks every open watch on `path` as dropped by the system.
    void drop(const std::string& path);
    // What the system does when the folder at `path` is deleted or moved away: drops every open
    // watch on it, then calls their `onChange`.
    void vanish(const std::string& path);
    // Makes `watch` give nothing, as for a folder that cannot be opened.
    void refuseWatches(bool refuse) { m_refuse = refuse; }

    // Watches on `path` still open.
    [[nodiscard]] int openWatches(const std::string& path) const;
    // Watches opened so far, on any path.
    [[nodiscard]] int watchesOpened() const { return m_opened; }
    // Watches opened so far on `path`.
    [[nodiscard]] int watchesOpened(const std::string& path) const;

private:
    struct Record {
        std::string path;
        std::uint64_t inode = 0;
        bool live = true;
        std::shared_ptr<std::function<void()>> onChange;
    };
    class FakeWatch;

    std::vector<std::weak_ptr<Record>> m_records;
    std::vector<std::string> m_openedPaths;
    bool m_refuse = false;
    int m_opened = 0;
};

}  // namespace nocturo
