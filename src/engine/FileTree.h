// Whole folder trees on disk: removed even where the archive they came from made folders
// read-only, flushed to the disk, and the leftovers of installs and restarts that a crash cut
// short found and removed.
//
//   FileTree::remove(work);                              // what it can, ignoring errors
//   if (auto synced = FileTree::sync(app); !synced) ...  // every file and folder on disk
//   FileTree::removeStaleLeftovers(parentOfBundle, {".nocturo-update-"});
//
// A leftover is an entry whose name has one of the prefixes, that belongs to this user, and
// whose owner no longer holds its lock (`FileTree::lock`, an flock on the file or folder): a
// live install or restart keeps it locked for as long as it needs it.
#pragma once

#include <string>
#include <vector>

#include "core/Result.h"
#include "core/UniqueFd.h"

namespace nocturo::FileTree {

// Removes `path` and everything under it without following links, first giving the owner
// write and search permission on each folder it meets. Errors are ignored.
void remove(const std::string& path);

// fsyncs every file and folder under `path` and `path` itself (links are left: their targets
// are in their folder's entry). The error is "{path}: {reason}".
noxa::Status<std::string> sync(const std::string& path);

// fsyncs the folder `path` (after an entry of it was renamed).
noxa::Status<std::string> syncFolder(const std::string& path);

// Opens `path` (a file or a folder, never a link) and takes an exclusive lock on it, without
// waiting; an empty descriptor when it cannot be opened or another holds the lock.
noxa::UniqueFd lock(const std::string& path);

// Removes the entries of `folder` that are leftovers (see above) under one of `prefixes`; gives
// the names removed.
std::vector<std::string> removeStaleLeftovers(const std::string& folder,
                                              const std::vector<std::string>& prefixes);

}  // namespace nocturo::FileTree
