#include "core/SettingsFiles.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/UniqueFd.h"

namespace noxa::SettingsFiles {
namespace {

std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A new hidden file next to `path` that nobody else has opened, created with `mode` (less
// the umask). Gives an invalid descriptor when none can be made.
UniqueFd createTemporary(const std::string& path, mode_t mode, std::string& name) {
    std::random_device random;
    const std::string prefix = parentOf(path) + "/." + baseName(path) + ".nocturo-";
    for (int attempt = 0; attempt < 64; ++attempt) {
        char suffix[9];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
        name = prefix + suffix;
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0)
            return UniqueFd(fd);
        if (errno != EEXIST)
            break;
    }
    return UniqueFd(-1);
}

// Writes the bytes and makes them durable; on failure the temporary file is removed.
bool fillTemporary(UniqueFd& fd, const std::string& name, std::string_view bytes) {
    const bool done = writeAll(fd.get(), bytes) && ::fsync(fd.get()) == 0;
    if (fd.close() && done)
        return true;
    ::unlink(name.c_str());
    return false;
}

void syncDirectory(const std::string& path) {
    UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir)
        ::fsync(dir.get());
}

// Where a rewrite of `path` lands: the file at the end of its chain of symbolic links (which
// need not exist yet: a dangling link is written through, not replaced), else the path
// itself. Nothing for a chain that loops.
std::optional<std::string> writeTarget(const std::string& path) {
    std::string current = path;
    // The kernel's own limit on links followed in one lookup.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
        const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size())
            return std::nullopt;
        target.resize(static_cast<std::size_t>(length));
        // A relative target is taken from the folder that holds the link.
        current = target.front() == '/' ? target : parentOf(current) + "/" + target;
    }
    return std::nullopt;
}

// Gives a file or folder we made the owner and group of the folder it was made in, when we run
// as root: `sudo -E` on another user's home must leave that user able to edit their settings.
void takeOwnerOfFolder(int fd, const std::string& folder) {
    if (::geteuid() != 0)
        return;
    struct stat parent {};
    if (::stat(folder.c_str(), &parent) == 0)
        (void)::fchown(fd, parent.st_uid, parent.st_gid);
}

// Makes the new file's owner, group and permission bits those of `old`. The bits are set
// after the owner, which clears set-id bits.
bool takeAttributesOf(int fd, const struct stat& old) {
    struct stat now {};
    if (::fstat(fd, &now) != 0)
        return false;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        ::fchown(fd, old.st_uid, old.st_gid) != 0) {
        return false;
    }
    return ::fchmod(fd, old.st_mode & 07777) == 0;
}

Stamp stampOf(const struct stat& info) {
    return Stamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether the file at `target` is still what `read` found. The bytes are compared as well as the
// stamp: file times move in clock ticks of several milliseconds, so a rewrite of the same size
// within one tick would keep the stamp.
//
// The stamp is looked at last, so that only the rename's own system call comes after it: another
// program's rename before that changes the inode, and its write in place the size or the times.
bool stillAsRead(const std::string& target, const Contents& read) {
    if (read.state != ReadState::present || !read.stamp)
        return false;
    const Contents again = SettingsFiles::read(target);
    if (again.state != ReadState::present || again.bytes != read.bytes)
        return false;
    struct stat now {};
    return ::stat(target.c_str(), &now) == 0 && stampOf(now) == *read.stamp;
}

// Whether a file taken out of place is the version stamped `stamp`. Its change time is left out:
// being renamed sets it.
bool isVersion(const struct stat& file, const Stamp& stamp) {
    const Stamp now = stampOf(file);
    return now.device == stamp.device && now.inode == stamp.inode && now.size == stamp.size &&
           sameTime(now.modified, stamp.modified);
}

// Puts the filled temporary file in place of the version stamped `expected`, which was there
// a moment ago. The two names are exchanged rather than one renamed over the other, so that the
// file taken out can be looked at: when another program's write got in after the last check,
// its file is put back at once and the edit is to be made again. Only a third write within the
// same microseconds could still be lost, and even then nothing is deleted that is not ours.
Replaced exchangeFor(const std::string& temporary, const std::string& target,
                     const Stamp& expected) {
    struct stat ours {};
    if (::lstat(temporary.c_str(), &ours) != 0) {
        ::unlink(temporary.c_str());
        return Replaced::failed;
    }
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
        // File systems that cannot exchange names: a rename, right after the check.
        if (::rename(temporary.c_str(), target.c_str()) == 0)
            return Replaced::done;
        ::unlink(temporary.c_str());
        return Replaced::failed;
    }
    struct stat out {};
    if (::lstat(temporary.c_str(), &out) == 0 && isVersion(out, expected)) {
        ::unlink(temporary.c_str());
        return Replaced::done;
    }
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0 &&
        ::lstat(temporary.c_str(), &out) == 0 && out.st_dev == ours.st_dev &&
        out.st_ino == ours.st_ino) {
        ::unlink(temporary.c_str());
    }
    return Replaced::changed;
}

// Puts the filled temporary file at `target` if nothing is there: a hard link never replaces a
// file. Folders that cannot hold hard links fall back to a check and a rename.
Replaced createIfMissing(const std::string& temporary, const std::string& target) {
    if (::link(temporary.c_str(), target.c_str()) == 0) {
        ::unlink(temporary.c_str());
        return Replaced::done;
    }
    const int error = errno;
    if (error == EEXIST) {
        ::unlink(temporary.c_str());
        return Replaced::changed;
    }
    struct stat info {};
    if (::lstat(target.c_str(), &info) == 0) {
        ::unlink(temporary.c_str());
        return Replaced::changed;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return Replaced::failed;
    }
    return Replaced::done;
}

}  // namespace

bool Stamp::operator==(const Stamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           sameTime(modified, other.modified) && sameTime(changed, other.changed);
}

Contents read(const std::string& path) {
    // Non-blocking so that a named pipe in the way cannot hang the caller.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        const bool missing = errno == ENOENT || errno == ENOTDIR;
        return {missing ? ReadState::missing : ReadState::unreadable, {}, {}};
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return {ReadState::unreadable, {}, {}};
    }
    Contents contents{ReadState::present, {}, stampOf(info)};
    contents.bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count == 0)
            break;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return {ReadState::unreadable, {}, {}};
        }
        contents.bytes.append(buffer, static_cast<std::size_t>(count));
    }
    return contents;
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

bool createDirectories(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0)
        return S_ISDIR(info.st_mode);
    const std::string parent = parentOf(path);
    if (parent == path || !createDirectories(parent))
        return false;
    if (::mkdir(path.c_str(), 0777) != 0)
        return errno == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    UniqueFd made(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (made)
        takeOwnerOfFolder(made.get(), parent);
    return true;
}

namespace {

// The common part of both rewrites: a private temporary copy beside the target, with the old
// file's owner and bits, filled and made durable; then `putInPlace(temporary, target)`.
template <typename PutInPlace>
Replaced rewrite(const std::string& path, std::string_view bytes, Sync sync,
                 PutInPlace putInPlace) {
    const std::optional<std::string> found = writeTarget(path);
    if (!found)
        return Replaced::failed;
    const std::string& target = *found;
    const std::string folder = parentOf(target);
    if (!createDirectories(folder))
        return Replaced::failed;
    struct stat old {};
    const bool replacing = ::stat(target.c_str(), &old) == 0;
    // A replaced file may be private: the copy starts private and takes the old owner and bits
    // before any content is in it.
    std::string temporary;
    UniqueFd fd = createTemporary(target, replacing ? 0600 : 0666, temporary);
    if (!fd)
        return Replaced::failed;
    if (replacing) {
        if (!takeAttributesOf(fd.get(), old)) {
            ::unlink(temporary.c_str());
            return Replaced::failed;
        }
    } else {
        takeOwnerOfFolder(fd.get(), folder);
    }
    if (sync == Sync::beforeRename) {
        if (!fillTemporary(fd, temporary, bytes))
            return Replaced::failed;
    } else if (!writeAll(fd.get(), bytes)) {
        ::unlink(temporary.c_str());
        return Replaced::failed;
    }
    const Replaced outcome = putInPlace(temporary, target);
    if (outcome == Replaced::done) {
        if (fd)
            ::fsync(fd.get());
        syncDirectory(folder);
    }
    return outcome;
}

}  // namespace

bool writeAtomically(const std::string& path, std::string_view bytes) {
    return rewrite(path, bytes, Sync::beforeRename,
                   [](const std::string& temporary, const std::string& target) {
                       if (::rename(temporary.c_str(), target.c_str()) == 0)
                           return Replaced::done;
                       ::unlink(temporary.c_str());
                       return Replaced::failed;
                   }) == Replaced::done;
}

Replaced replaceIfUnchanged(const std::string& path, std::string_view bytes, const Contents& read,
                            Sync sync, const std::function<void(Moment)>& hook) {
    if (read.state == ReadState::unreadable)
        return Replaced::failed;
    return rewrite(path, bytes, sync, [&](const std::string& temporary, const std::string& target) {
        if (hook)
            hook(Moment::beforeCheck);
        if (read.state == ReadState::missing)
            return createIfMissing(temporary, target);
        if (!stillAsRead(target, read)) {
            ::unlink(temporary.c_str());
            return Replaced::changed;
        }
        if (hook)
            hook(Moment::beforePlacing);
        return exchangeFor(temporary, target, *read.stamp);
    });
}

void writeBackupOnce(const std::string& backup, std::string_view bytes,
                     const std::string& original) {
    struct stat info {};
    if (::lstat(backup.c_str(), &info) == 0)
        return;
    struct stat source {};
    const bool known = ::stat(original.c_str(), &source) == 0;
    // Owned like the original, so that its owner can restore it; private when that is unknown.
    const auto prepare = [&](int fd) {
        if (known)
            return takeAttributesOf(fd, source);
        return ::fchmod(fd, 0600) == 0;
    };
    std::string temporary;
    UniqueFd fd = createTemporary(backup, 0600, temporary);
    if (!fd)
        return;
    if (!prepare(fd.get()) || !fillTemporary(fd, temporary, bytes)) {
        ::unlink(temporary.c_str());
        return;
    }
    // A hard link never replaces a backup that appeared meanwhile, and is never partial.
    const bool linked = ::link(temporary.c_str(), backup.c_str()) == 0;
    const bool canLink = linked || errno == EEXIST;
    ::unlink(temporary.c_str());
    if (canLink)
        return;
    // Folders that cannot hold hard links: an exclusive create, removed again if incomplete.
    UniqueFd direct(::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!direct)
        return;
    if (!prepare(direct.get()) || !fillTemporary(direct, backup, bytes)) {
        ::unlink(backup.c_str());
    }
}

void removeTree(const std::string& path) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
}

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

}  // namespace noxa::SettingsFiles
