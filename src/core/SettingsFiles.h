// File operations on the agents' settings files, which belong to the user and are read by
// other programs while we edit them.
//
//   SettingsFiles::Contents old = SettingsFiles::read(path);
//   if (old.state == SettingsFiles::ReadState::unreadable) return refuse(path);
//   SettingsFiles::writeBackupOnce(path + ".before-nocturo", old.bytes, path);
//   switch (SettingsFiles::replaceIfUnchanged(path, newBytes, old)) {
//       case SettingsFiles::Replaced::changed: /* read and edit again */
//       ...
//   }
//
// A rewrite keeps the replaced file's owner, group and permission bits, and writes through a
// symbolic link (even one whose target is not there yet) to the file it names, so that private
// files stay private, linked dotfiles stay linked, and root editing a user's settings leaves
// them the user's.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace noxa::SettingsFiles {

enum class ReadState { present, missing, unreadable };

// One version of a file as the file system tells it apart: which file it is, how long, and
// when its content and its inode last changed.
struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const Stamp& other) const;
};

// What reading a file found; `bytes` and `stamp` are set only when present.
struct Contents {
    ReadState state = ReadState::missing;
    std::string bytes;
    std::optional<Stamp> stamp;
};

// The two moments in `replaceIfUnchanged` at which another program's write is most likely lost:
// just before the last check, and between that check and putting the new file in place.
enum class Moment { beforeCheck, beforePlacing };

// What `replaceIfUnchanged` did.
enum class Replaced { done, changed, failed };

// When a rewrite's content is made durable: before it goes in (the usual order: a crash never
// leaves a file that is in place but not yet written), or right after it, which keeps the time
// between the last check and the rename down to microseconds. Flushing to disk takes
// milliseconds, longer than another program that keeps writing the file may leave it alone.
enum class Sync { beforeRename, afterRename };

// The whole content of a regular file (following symbolic links). Missing means nothing is
// there; anything else that cannot be read (permissions, a folder, a pipe) is unreadable.
Contents read(const std::string& path);

// Whether a file or folder is there (following symbolic links).
bool exists(const std::string& path);

// Whether a regular file that this user may execute is there (following symbolic links).
bool isExecutableFile(const std::string& path);

// Creates the folder and its missing parents with the usual permissions; true when it exists.
// Run as root, each folder made takes the owner and group of the folder it is made in.
bool createDirectories(const std::string& path);

// Replaces the file's content through a temporary file in its folder and a rename, creating
// missing parent folders first. A replaced file keeps its owner, group and permission bits
// (when they cannot be kept, nothing is written); a new file gets the usual bits and, run as
// root, the owner of its folder. A symbolic link is written through to the end of its chain,
// which is created when missing. False on any failure (a chain of links that loops included),
// leaving the old file as it was.
bool writeAtomically(const std::string& path, std::string_view bytes);

// `writeAtomically`, but only while the file is still the version `read` found: the same bytes
// and stamp, or still missing. The check comes just before the file goes in, and the file that
// comes out is looked at as well (the names are exchanged) and put back if it is not the one
// read; a file created meanwhile is never replaced (a new file goes in by a hard link). `changed`
// writes nothing, leaving the file to be read and edited again. `hook`, when given, is called at
// each `Moment` (a test plays another program writing the file there).
Replaced replaceIfUnchanged(const std::string& path, std::string_view bytes, const Contents& read,
                            Sync sync = Sync::beforeRename,
                            const std::function<void(Moment)>& hook = {});

// Writes `bytes` to `backup` only if nothing is there yet, never in part, with the owner, group
// and permission bits of `original`. Failures are ignored: a backup is a courtesy.
void writeBackupOnce(const std::string& backup, std::string_view bytes,
                     const std::string& original);

// Removes a folder and everything in it; failures are ignored.
void removeTree(const std::string& path);

// The folder part of a path ("/a/b" -> "/a", "b" -> ".").
std::string parentOf(const std::string& path);

}  // namespace noxa::SettingsFiles
