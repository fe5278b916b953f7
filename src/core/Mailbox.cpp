#include "core/Mailbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <utility>

#include "core/AppProcess.h"
#include "core/RecordReader.h"
#include "core/RecordWriter.h"
#include "core/UniqueFd.h"

namespace noxa {
namespace {

using FolderResult = Result<UniqueFd, MailboxError>;

constexpr const char* lockFileName = "app.lock";

// What `refusal` says of a folder, after its path.
constexpr std::string_view unsafeProblems[] = {" is not a plain directory",
                                               " belongs to another user",
                                               " is open to other users", " is not a plain file"};

std::optional<MailboxError> refusal(const struct stat& info, const std::string& path) {
    if (!S_ISDIR(info.st_mode))
        return MailboxError::unsafeFolder(path + " is not a plain directory");
    if (info.st_uid != ::getuid()) {
        return MailboxError::unsafeFolder(path + " belongs to another user");
    }
    if ((info.st_mode & 077) != 0) {
        return MailboxError::unsafeFolder(path + " is open to other users");
    }
    return std::nullopt;
}

// The open folder `folder`, if it is a directory of this user closed to everyone else.
FolderResult judged(UniqueFd folder, const std::string& path, const std::string& reportPath) {
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0)
        return MailboxError::fromErrorNumber(errno, reportPath);
    if (auto refused = refusal(info, path))
        return *refused;
    return folder;
}

// Opens the folder `name` (relative to `parent`, or a full path with AT_FDCWD) and accepts it only
// if it is a real directory of this user closed to everyone else. The verdict is taken on the
// open descriptor: every later file operation goes through it, so swapping the path afterwards
// changes nothing. When the folder does not open as a directory, the path is looked at so that a
// link or a file is named as such. With `create`, a missing folder is made with bits 0700.
// Errors from the system are reported for `reportPath`.
FolderResult openPrivateFolder(int parent, const std::string& name, const std::string& path,
                               bool create, const std::string& reportPath) {
    // The usual case takes two calls: a folder that opens (no link, no file) is judged on its
    // descriptor, as it would be after the look below, which only matters when opening fails.
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    if (UniqueFd opened(::openat(parent, name.c_str(), flags)); opened.get() >= 0)
        return judged(std::move(opened), path, reportPath);

    struct stat info {};
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT || !create)
            return MailboxError::fromErrorNumber(errno, reportPath);
        if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
            return MailboxError::fromErrorNumber(errno, reportPath);
        }
        if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return MailboxError::fromErrorNumber(errno, reportPath);
        }
    }
    if (auto refused = refusal(info, path))
        return *refused;

    UniqueFd folder(::openat(parent, name.c_str(), flags));
    if (folder.get() < 0) {
        // Replaced by a link or a file since the look above.
        if (errno == ELOOP || errno == ENOTDIR) {
            return MailboxError::unsafeFolder(path + " is not a plain directory");
        }
        return MailboxError::fromErrorNumber(errno, reportPath);
    }
    return judged(std::move(folder), path, reportPath);
}

// The mailbox folder, or its subfolder `sub`, checked at every level on the way down.
FolderResult openMailboxFolder(const std::string& directory, const char* sub,
                               const std::string& reportPath) {
    auto top = openPrivateFolder(AT_FDCWD, directory, directory, false, reportPath);
    if (!top || !sub)
        return top;
    return openPrivateFolder(top->get(), sub, directory + "/" + sub, false, reportPath);
}

// The content of the regular file `name` in `folder`; absent if it cannot be read. A link is
// not followed, and a pipe or device is not waited on. When the file does not open, its error
// number goes to `openError` (if given).
std::optional<std::string> readFile(int folder, const std::string& name, int* openError = nullptr) {
    UniqueFd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0 && openError)
        *openError = errno;
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    std::string content;
    content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got == 0)
            return content;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

// Puts the complete file `temporary` in place of `name`; false with errno set when it fails.
// Renaming over an existing file makes ext4 write the new data out at once (its guard against
// empty files after a crash): 0.3 to 0.6 ms on each state write, which every request waits for.
// Exchanging the two names and deleting the old file is just as atomic for readers and leaves
// the data to the usual writeback. Mailbox files only describe the running app, which rewrites
// them when it starts, so a crash has nothing to lose. Anything but a plain file at `name` (a
// folder, a link) is renamed over as before, or refused by the system.
bool putInPlace(int folder, const std::string& temporary, const std::string& name) {
    struct stat target {};
    if (::fstatat(folder, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(target.st_mode) &&
        ::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_EXCHANGE) == 0) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return true;
    }
    return ::renameat(folder, temporary.c_str(), folder, name.c_str()) == 0;
}

// The name of a fresh hidden temporary file.
std::string temporaryName() {
    return std::string(".").append(Uuid::random().text()).append(".tmp");
}

// Writes `bytes` as `name` in the open folder `at` (whose path is `folderPath`): the hidden
// temporary file `temporary` first, then put in place of the target, so readers never see a
// partial file.
MailboxStatus writeThrough(int at, const std::string& folderPath, const std::string& temporary,
                           const std::string& name, const std::string& bytes) {
    const std::string temporaryPath = folderPath + "/" + temporary;
    UniqueFd file(::openat(at, temporary.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.get() < 0)
        return MailboxError::fromErrorNumber(errno, temporaryPath);
    if (!writeAll(file.get(), bytes) || ::close(file.release()) != 0) {
        const int number = errno;
        ::unlinkat(at, temporary.c_str(), 0);
        return MailboxError::fromErrorNumber(number, temporaryPath);
    }
    if (!putInPlace(at, temporary, name)) {
        const int number = errno;
        ::unlinkat(at, temporary.c_str(), 0);
        return MailboxError::fromErrorNumber(number, folderPath + "/" + name);
    }
    return {};
}

// Writes `bytes` as `name` in the mailbox folder or its subfolder `sub`, through a temporary
// file (`writeThrough`).
MailboxStatus writeAtomically(const std::string& directory, const char* sub,
                              const std::string& name, const std::optional<std::string>& bytes) {
    const std::string folderPath = sub ? directory + "/" + sub : directory;
    if (!bytes)
        return MailboxError::unwritable(folderPath + "/" + name);
    const std::string temporary = temporaryName();
    auto folder = openMailboxFolder(directory, sub, folderPath + "/" + temporary);
    if (!folder)
        return folder.error();
    return writeThrough(folder->get(), folderPath, temporary, name, *bytes);
}

std::optional<std::string> readMailboxFile(const std::string& directory, const char* sub,
                                           const std::string& name) {
    auto folder = openMailboxFolder(directory, sub, directory);
    if (!folder)
        return std::nullopt;
    return readFile(folder->get(), name);
}

bool removeMailboxFile(const std::string& directory, const char* sub, const std::string& name) {
    auto folder = openMailboxFolder(directory, sub, directory);
    return folder && ::unlinkat(folder->get(), name.c_str(), 0) == 0;
}

// The whole of a file, for locks taken with F_OFD_SETLK and looked at with F_OFD_GETLK.
struct flock wholeFileWriteLock() {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    lock.l_pid = 0;
    return lock;
}

std::string fileName(const Uuid& id) {
    return id.text() + ".json";
}

std::string wakeName(const Uuid& id) {
    return "." + id.text() + ".wake";
}

// Wakes the helper waiting for the reply to `id`, if it made a wake pipe in the replies folder
// `folder`. Never waits, and never raises SIGPIPE: the pipe is opened for reading as well as
// writing (which Linux allows for a FIFO), so it always has a reader, even when its helper has
// just gone; the byte then goes with the pipe.
void wakeThrough(int folder, const Uuid& id) {
    UniqueFd pipe(::openat(folder, wakeName(id).c_str(),
                           O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (!pipe || ::fstat(pipe.get(), &info) != 0 || !S_ISFIFO(info.st_mode))
        return;
    const char byte = 1;
    while (::write(pipe.get(), &byte, 1) < 0 && errno == EINTR) {
    }
}

// Whether a process holds the lock of the open mailbox folder `folder`.
bool servedThrough(int folder) {
    UniqueFd file(::openat(folder, lockFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file)
        return false;
    // Asks which lock would stand in the way of a write lock; takes nothing.
    struct flock probe = wholeFileWriteLock();
    if (::fcntl(file.get(), F_OFD_GETLK, &probe) != 0)
        return false;
    return probe.l_type != F_UNLCK;
}

// The state in the open mailbox folder `folder`, whose state file is at `statePath`.
StateResult stateThrough(int folder, const std::string& statePath) {
    int openError = 0;
    auto bytes = readFile(folder, "state.json", &openError);
    if (!bytes) {
        if (openError == EACCES || openError == EPERM)
            return MailboxError::permissionDenied(statePath);
        return std::optional<AppState>();
    }
    return decodeAppState(*bytes);
}

// Calls `visit(folder, name)` for each entry of the mailbox folder `sub`, through a descriptor
// of the checked folder; nothing when the folder cannot be opened or listed.
template <typename Visit>
void forEachEntry(const std::string& directory, const char* sub, Visit visit) {
    auto folder = openMailboxFolder(directory, sub, directory);
    if (!folder)
        return;
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(folder->get()), ::closedir);
    if (!listing)
        return;
    folder.value().release();  // now owned by the listing
    const int at = ::dirfd(listing.get());
    while (const dirent* entry = ::readdir(listing.get()))
        visit(at, std::string_view(entry->d_name));
}

}  // namespace

MailboxError MailboxError::fromErrorNumber(int number, const std::string& path) {
    if (number == EPERM || number == EACCES || number == EROFS)
        return permissionDenied(path);
    return io(path + ": " + std::generic_category().message(number));
}

std::string MailboxError::message() const {
    switch (m_kind) {
        case Kind::unsafeFolder:
        case Kind::io:
            return m_text;
        case Kind::permissionDenied:
            return "Couldn't write " + m_text + ": permission denied.";
        case Kind::alreadyServed:
            return m_text + " is served by another copy of Nocturo";
        case Kind::unwritable:
            return "Couldn't write " + m_text + ": it holds a time past the year 9999.";
    }
    return m_text;
}

std::string MailboxError::advice() const {
    if (m_kind != Kind::unsafeFolder)
        return message();
    for (std::string_view problem : unsafeProblems) {
        if (m_text.size() > problem.size() && std::string_view(m_text).ends_with(problem)) {
            const std::string path = m_text.substr(0, m_text.size() - problem.size());
            return "Nocturo can't use " + path + " because it" + std::string(problem) +
                   "; set NOCTURO_MAILBOX to a private folder of your own for Nocturo and noxa "
                   "alike.";
        }
    }
    return "Nocturo can't use its mailbox because " + m_text +
           "; set NOCTURO_MAILBOX to a private folder of your own for Nocturo and noxa alike.";
}

Mailbox Mailbox::live() {
    if (const char* folder = std::getenv("NOCTURO_MAILBOX"); folder && *folder) {
        // A trailing slash would make the system follow a link at the folder's own name.
        std::string directory = folder;
        while (directory.size() > 1 && directory.ends_with('/')) directory.pop_back();
        return Mailbox(directory);
    }
    return Mailbox("/tmp/nocturo-" + std::to_string(::getuid()));
}

MailboxStatus Mailbox::prepare() const {
    auto top = openPrivateFolder(AT_FDCWD, m_directory, m_directory, true, m_directory);
    if (!top)
        return top.error();
    for (const char* name : {"requests", "replies"}) {
        const std::string path = m_directory + "/" + name;
        if (auto sub = openPrivateFolder(top->get(), name, path, true, path); !sub) {
            return sub.error();
        }
    }
    return {};
}

bool MailboxLock::isCurrent() const {
    auto folder = openMailboxFolder(m_directory, nullptr, m_directory);
    struct stat held {};
    struct stat named {};
    return folder && ::fstat(m_file.get(), &held) == 0 &&
           ::fstatat(folder->get(), lockFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

MailboxLockResult Mailbox::lockServing(Claim claim) const {
    if (auto ready = prepare(); !ready)
        return ready.error();
    auto folder = openMailboxFolder(m_directory, nullptr, m_directory);
    if (!folder)
        return folder.error();
    // A running copy whose lock file was deleted or replaced a moment ago takes it again at once
    // (its mailbox server watches the folder); a second copy must not step in meanwhile.
    if (auto state = claim == Claim::first ? stateThrough(folder->get(), statePath())
                                           : StateResult(std::optional<AppState>());
        state && *state && AppProcess::isRunning((*state)->pid)) {
        return MailboxError::alreadyServed(m_directory);
    }
    const std::string path = lockPath();
    const int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    UniqueFd file(::openat(folder->get(), lockFileName, flags, 0600));
    struct stat info {};
    if (!file && errno == ELOOP) {
        // A link in our own private folder is removed, never followed, and a plain file made.
        ::unlinkat(folder->get(), lockFileName, 0);
        file = UniqueFd(::openat(folder->get(), lockFileName, flags, 0600));
    } else if (file && ::fstat(file.get(), &info) == 0 && !S_ISREG(info.st_mode) &&
               !S_ISDIR(info.st_mode)) {
        // So is a pipe or a socket. A folder is left alone.
        file.reset();
        ::unlinkat(folder->get(), lockFileName, 0);
        file = UniqueFd(::openat(folder->get(), lockFileName, flags, 0600));
    }
    if (!file) {
        if (errno == ELOOP || errno == EISDIR)
            return MailboxError::unsafeFolder(path + " is not a plain file");
        return MailboxError::fromErrorNumber(errno, path);
    }
    if (::fstat(file.get(), &info) != 0)
        return MailboxError::fromErrorNumber(errno, path);
    if (!S_ISREG(info.st_mode))
        return MailboxError::unsafeFolder(path + " is not a plain file");

    // The flock decides between two copies of the app. Helpers cannot look at a flock without
    // taking it (and a helper that held it for a moment would turn a starting app away), so the
    // same open file also carries a write lock that `isServed` only asks about.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return MailboxError::alreadyServed(m_directory);
        return MailboxError::fromErrorNumber(errno, path);
    }
    struct flock marker = wholeFileWriteLock();
    if (::fcntl(file.get(), F_OFD_SETLK, &marker) != 0) {
        if (errno == EAGAIN || errno == EACCES)
            return MailboxError::alreadyServed(m_directory);
        return MailboxError::fromErrorNumber(errno, path);
    }
    return MailboxLock(m_directory, std::move(file));
}

std::vector<PendingRequest> Mailbox::pendingRequests() const {
    std::vector<PendingRequest> pending;
    forEachEntry(m_directory, "requests", [&](int at, std::string_view name) {
        if (name.starts_with('.') || !name.ends_with(".json"))
            return;
        const std::string file(name);
        auto bytes = readFile(at, file);
        pending.push_back(
            {requestsDirectory() + "/" + file, bytes ? decodeRequest(*bytes) : std::nullopt});
    });
    std::sort(pending.begin(), pending.end(), [](const PendingRequest& a, const PendingRequest& b) {
        if (!a.request || !b.request)
            return a.request.has_value() && !b.request.has_value();
        return a.request->issuedAt < b.request->issuedAt;
    });
    return pending;
}

MailboxStatus Mailbox::send(const Reply& reply) const {
    const std::string folderPath = repliesDirectory();
    const std::string name = fileName(reply.id);
    const std::optional<std::string> bytes = encode(reply);
    if (!bytes)
        return MailboxError::unwritable(folderPath + "/" + name);
    const std::string temporary = temporaryName();
    auto folder = openMailboxFolder(m_directory, "replies", folderPath + "/" + temporary);
    if (!folder)
        return folder.error();
    if (auto written = writeThrough(folder->get(), folderPath, temporary, name, *bytes); !written)
        return written;
    wakeThrough(folder->get(), reply.id);
    return {};
}

MailboxStatus Mailbox::write(const AppState& state) const {
    return writeAtomically(m_directory, nullptr, "state.json", encode(state));
}

bool Mailbox::remove(const std::string& file) const {
    // Through the file's own folder, which must be a private folder of this user.
    const auto slash = file.rfind('/');
    if (slash == std::string::npos)
        return false;
    const std::string parent = slash == 0 ? "/" : file.substr(0, slash);
    auto folder = openPrivateFolder(AT_FDCWD, parent, parent, false, parent);
    return folder && ::unlinkat(folder->get(), file.c_str() + slash + 1, 0) == 0;
}

std::vector<std::string> Mailbox::replyFileNames() const {
    std::vector<std::string> names;
    forEachEntry(m_directory, "replies", [&](int at, std::string_view name) {
        const std::string file(name);
        struct stat info {};
        if (::fstatat(at, file.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            (S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode))) {
            names.push_back(file);
        }
    });
    return names;
}

void Mailbox::removeReplyFile(const std::string& name) const {
    // A bare name only: nothing outside replies.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return;
    removeMailboxFile(m_directory, "replies", name);
}

bool Mailbox::isFresh(const Request& request, TimePoint now, Seconds freshness) {
    const Seconds age = now - request.issuedAt;
    return age >= Seconds(-60) && age <= freshness;
}

MailboxFolderResult Mailbox::open() const {
    auto folder = openPrivateFolder(AT_FDCWD, m_directory, m_directory, false, m_directory);
    if (!folder)
        return folder.error();
    return MailboxFolder(m_directory, std::move(*folder));
}

bool Mailbox::isServed() const {
    auto folder = open();
    return folder && folder->isServed();
}

bool Mailbox::isAppRunning() const {
    auto folder = open();
    if (!folder)
        return false;
    if (folder->isServed())
        return true;
    StateResult state = folder->loadState();
    return state && *state && AppProcess::isRunning((*state)->pid);
}

MailboxStatus Mailbox::send(const Request& request) const {
    return writeAtomically(m_directory, "requests", fileName(request.id), encode(request));
}

std::optional<Reply> Mailbox::reply(const Uuid& id) const {
    auto bytes = readMailboxFile(m_directory, "replies", fileName(id));
    return bytes ? decodeReply(*bytes) : std::nullopt;
}

void Mailbox::removeReply(const Uuid& id) const {
    removeMailboxFile(m_directory, "replies", fileName(id));
}

bool Mailbox::removeRequest(const Uuid& id) const {
    return removeMailboxFile(m_directory, "requests", fileName(id));
}

std::optional<AppState> Mailbox::readState() const {
    auto bytes = readMailboxFile(m_directory, nullptr, "state.json");
    return bytes ? decodeAppState(*bytes) : std::nullopt;
}

StateResult Mailbox::loadState() const {
    auto folder = open();
    if (!folder) {
        // Only a refusal is passed on; a missing or unsafe folder holds no state.
        if (folder.error().kind() == MailboxError::Kind::permissionDenied)
            return folder.error();
        return std::optional<AppState>();
    }
    return folder->loadState();
}

StateResult MailboxFolder::loadState() const {
    return stateThrough(m_folder.get(), m_directory + "/state.json");
}

bool MailboxFolder::isServed() const {
    return servedThrough(m_folder.get());
}

bool MailboxFolder::isAppRunning(const std::optional<AppState>& state) const {
    return isServed() || (state && AppProcess::isRunning(state->pid));
}

MailboxFolder::SubfolderResult MailboxFolder::subfolder(const char* name, UniqueFd& held,
                                                        bool create,
                                                        const std::string& reportPath) {
    if (held)
        return held.get();
    auto opened =
        openPrivateFolder(m_folder.get(), name, m_directory + "/" + name, create, reportPath);
    if (!opened)
        return opened.error();
    held = std::move(*opened);
    return held.get();
}

MailboxStatus MailboxFolder::prepare() {
    for (auto [name, held] :
         {std::pair{"requests", &m_requests}, std::pair{"replies", &m_replies}}) {
        const std::string path = m_directory + "/" + name;
        if (auto sub = subfolder(name, *held, true, path); !sub)
            return sub.error();
    }
    return {};
}

MailboxStatus MailboxFolder::send(const Request& request) {
    const std::string folderPath = m_directory + "/requests";
    const std::string name = fileName(request.id);
    const std::optional<std::string> bytes = encode(request);
    if (!bytes)
        return MailboxError::unwritable(folderPath + "/" + name);
    const std::string temporary = temporaryName();
    auto folder = subfolder("requests", m_requests, false, folderPath + "/" + temporary);
    if (!folder)
        return folder.error();
    return writeThrough(*folder, folderPath, temporary, name, *bytes);
}

std::optional<Reply> MailboxFolder::reply(const Uuid& id) {
    auto folder = subfolder("replies", m_replies, false, m_directory);
    if (!folder)
        return std::nullopt;
    auto bytes = readFile(*folder, fileName(id));
    return bytes ? decodeReply(*bytes) : std::nullopt;
}

void MailboxFolder::removeReply(const Uuid& id) {
    if (auto folder = subfolder("replies", m_replies, false, m_directory))
        ::unlinkat(*folder, fileName(id).c_str(), 0);
}

bool MailboxFolder::removeRequest(const Uuid& id) {
    auto folder = subfolder("requests", m_requests, false, m_directory);
    return folder && ::unlinkat(*folder, fileName(id).c_str(), 0) == 0;
}

bool MailboxFolder::isAtPath() const {
    struct stat held {};
    struct stat named {};
    return ::fstat(m_folder.get(), &held) == 0 && ::lstat(m_directory.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

UniqueFd MailboxFolder::openWake(const Uuid& id) {
    auto folder = subfolder("replies", m_replies, false, m_directory);
    if (!folder)
        return UniqueFd();
    const std::string name = wakeName(id);
    if (::mkfifoat(*folder, name.c_str(), 0600) != 0)
        return UniqueFd();
    UniqueFd pipe(::openat(*folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!pipe)
        ::unlinkat(*folder, name.c_str(), 0);
    return pipe;
}

void MailboxFolder::removeWake(const Uuid& id) {
    if (auto folder = subfolder("replies", m_replies, false, m_directory))
        ::unlinkat(*folder, wakeName(id).c_str(), 0);
}

}  // namespace noxa
