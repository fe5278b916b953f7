// Watching a folder with inotify, delivered on the Qt event loop of the main thread.
//
// The folder is opened first and the watch is set through that descriptor, so the watch and the
// reported inode belong to the same folder even if the path is swapped meanwhile. When the
// folder is deleted or moved away the system drops the watch: the watch then reports that it is
// no longer live and calls `onChange`, so its owner sets up a new one at once, even if a new
// folder at the path got the old inode number.
//
//   nocturo::InotifyDirectoryWatcher watcher;
//   auto watch = watcher.watch(box.requestsDirectory(), [&] { server.scan(); });
//   if (!watch) { /* not a folder, or no permission: try again later */ }
#pragma once

#include "engine/platform/DirectoryWatcher.h"

namespace nocturo {

class InotifyDirectoryWatcher final : public DirectoryWatcher {
public:
    // Reports entries created, written, deleted or moved in or out, a change of the permissions or
    // owner of the folder or an entry, and the folder itself being deleted or moved. A burst of
    // changes read at once calls `onChange` once.
    std::unique_ptr<DirectoryWatch> watch(const std::string& path,
                                          std::function<void()> onChange) override;
};

}  // namespace nocturo
