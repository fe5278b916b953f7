/*
 * Removes and flushes folder trees by walking them through open folder descriptors, looking each
 * entry up relative to its parent and never descending into links. Both walks list a folder with
 * `namesIn` before acting on its entries, and finish the children before the folder itself.
 * Removal carries on past errors, while flushing stops at the first one and returns it with its
 * path. Clearing leftovers builds on these: it takes an entry's lock, then removes it.
 */
#include "engine/FileTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace nocturo::FileTree {
namespace {

using noxa::UniqueFd;

struct DirClose {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The names in the folder open at `fd` (not "." or "..").
std::vector<std::string> namesIn(int fd) {
    std::vector<std::string> names;
    // Opening "." again gives the listing its own read position, so the caller's `fd` is neither
    // moved nor closed by it.
    UniqueFd listing(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing)
        return names;
    const std::unique_ptr<DIR, DirClose> dir(::fdopendir(listing.get()));
    if (!dir)
        return names;
    // A successful `fdopendir` hands the descriptor to `dir`, whose `closedir` closes it; without
    // the release it would be closed twice.
    listing.release();
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    return names;
}

// Empties the folder open at `fd`, `depth` folders down.
void empty(int fd, int depth) {
    for (const std::string& name : namesIn(fd)) {
        struct stat info {};
        if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // At depth 256 a folder goes to the plain unlink instead, which bounds the recursion and
        // the descriptors it holds open, one per level.
        if (S_ISDIR(info.st_mode) && depth < 256) {
            // Listing needs read permission and deleting entries needs write and search, so the
            // owner's bits are added: 0555 becomes 0755.
            if ((info.st_mode & S_IRWXU) != S_IRWXU)
                ::fchmodat(fd, name.c_str(), (info.st_mode & 07777) | S_IRWXU, 0);
            UniqueFd sub(
                ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub)
                empty(sub.get(), depth + 1);
            ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
        } else {
            ::unlinkat(fd, name.c_str(), 0);
        }
    }
}

// Must run before another call can change `errno`; callers build this text before their
// descriptors are closed on return.
std::string failure(const std::string& path) {
    return path + ": " + std::strerror(errno);
}

noxa::Status<std::string> syncUnder(int fd, const std::string& path, int depth) {
    for (const std::string& name : namesIn(fd)) {
        const std::string child = path + "/" + name;
        struct stat info {};
        if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return failure(child);
        if (S_ISLNK(info.st_mode))
            continue;
        // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer.
        UniqueFd opened(::openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (!opened)
            return failure(child);
        if (S_ISDIR(info.st_mode) && depth < 256) {
            if (auto inner = syncUnder(opened.get(), child, depth + 1); !inner)
                return inner;
        }
        if (::fsync(opened.get()) != 0)
            return failure(child);
    }
    return {};
}

}  // namespace

void remove(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return;
    // `lstat` reports a link as a link, so a link to a folder ends here: the link goes and its
    // target stays.
    if (!S_ISDIR(info.st_mode)) {
        ::unlink(path.c_str());
        return;
    }
    if ((info.st_mode & S_IRWXU) != S_IRWXU)
        ::chmod(path.c_str(), (info.st_mode & 07777) | S_IRWXU);
    UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder)
        empty(folder.get(), 0);
    ::rmdir(path.c_str());
}

noxa::Status<std::string> sync(const std::string& path) {
    UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder)
        return failure(path);
    if (auto inner = syncUnder(folder.get(), path, 0); !inner)
        return inner;
    if (::fsync(folder.get()) != 0)
        return failure(path);
    return {};
}

noxa::Status<std::string> syncFolder(const std::string& path) {
    UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder || ::fsync(folder.get()) != 0)
        return failure(path);
    return {};
}

UniqueFd lock(const std::string& path) {
    UniqueFd opened(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    // The lock belongs to the open descriptor, so the caller holds it for as long as the result
    // lives, and the kernel drops it when the holding process dies. That is how a crashed owner's
    // entry can be told from a live one.
    if (!opened || ::flock(opened.get(), LOCK_EX | LOCK_NB) != 0)
        return UniqueFd();
    return opened;
}

std::vector<std::string> removeStaleLeftovers(const std::string& folder,
                                              const std::vector<std::string>& prefixes) {
    std::vector<std::string> removed;
    UniqueFd parent(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent)
        return removed;
    for (const std::string& name : namesIn(parent.get())) {
        bool matches = false;
        for (const std::string& prefix : prefixes) matches = matches || name.starts_with(prefix);
        struct stat info {};
        if (!matches || ::fstatat(parent.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            info.st_uid != ::geteuid() || !(S_ISDIR(info.st_mode) || S_ISREG(info.st_mode))) {
            continue;
        }
        const std::string path = folder + "/" + name;
        // Held while it is removed, so that no one takes it up meanwhile.
        const UniqueFd held = lock(path);
        if (!held)
            continue;
        remove(path);
        removed.push_back(name);
    }
    return removed;
}

}  // namespace nocturo::FileTree
