#include "SettingsFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "UniqueFd.h"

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

// Where a rewrite of `path` lands: the file a symbolic link names, else the path itself.
std::string writeTarget(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
        return path;
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    return resolved ? std::string(resolved.get()) : path;
}

}  // namespace

Contents read(const std::string& path) {
    // Non-blocking so that a named pipe in the way cannot hang the caller.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        const bool missing = errno == ENOENT || errno == ENOTDIR;
        return {missing ? ReadState::missing : ReadState::unreadable, {}};
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return {ReadState::unreadable, {}};
    }
    Contents contents{ReadState::present, {}};
    contents.bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count == 0)
            break;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return {ReadState::unreadable, {}};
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
    std::error_code error;
    std::filesystem::create_directories(path, error);
    return std::filesystem::is_directory(path, error);
}

bool writeAtomically(const std::string& path, std::string_view bytes) {
    const std::string target = writeTarget(path);
    const std::string folder = parentOf(target);
    if (!createDirectories(folder))
        return false;
    struct stat old {};
    const bool replacing = ::stat(target.c_str(), &old) == 0;
    // A replaced file may be private: the copy starts private and takes the old bits before
    // any content is in it.
    std::string temporary;
    UniqueFd fd = createTemporary(target, replacing ? 0600 : 0666, temporary);
    if (!fd)
        return false;
    if (replacing && ::fchmod(fd.get(), old.st_mode & 07777) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    if (!fillTemporary(fd, temporary, bytes))
        return false;
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    syncDirectory(folder);
    return true;
}

void writeBackupOnce(const std::string& backup, std::string_view bytes,
                     const std::string& original) {
    struct stat info {};
    if (::lstat(backup.c_str(), &info) == 0)
        return;
    const mode_t mode = ::stat(original.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0600;
    std::string temporary;
    UniqueFd fd = createTemporary(backup, 0600, temporary);
    if (!fd)
        return;
    if (::fchmod(fd.get(), mode) != 0 || !fillTemporary(fd, temporary, bytes)) {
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
    if (::fchmod(direct.get(), mode) != 0 || !fillTemporary(direct, backup, bytes)) {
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
