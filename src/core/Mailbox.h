// The private folder through which the helper and the app talk.
//
//   {directory}/requests/{id}.json   one file per pending request (the helper writes)
//   {directory}/replies/{id}.json    one file per reply (the app writes)
//   {directory}/state.json           the app's current state (the app writes)
//   {directory}/app.lock             locked by the app that serves the folder, while it lives
//   {directory}/replies/.{id}.wake   a pipe (FIFO) a waiting helper may make; the app writes a byte
//                                    into it once the reply is in place, waking that helper alone
//
// Every file is written through a hidden ".{UUID}.tmp" in the same folder and a rename, so a
// reader sees the old or the new file, never part of one.
//
//   Mailbox box = Mailbox::live();           // NOCTURO_MAILBOX, else /tmp/nocturo-{uid}
//   auto lock = box.lockServing();           // the app: one copy per folder
//   if (!lock) log(lock.error().message());
//   box.send(request);                       // the helper, after `box.isServed()`
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/Records.h"
#include "core/Result.h"
#include "core/UniqueFd.h"

namespace noxa {

class MailboxError final {
public:
    enum class Kind { unsafeFolder, permissionDenied, io, alreadyServed, unwritable };

    static MailboxError unsafeFolder(std::string text) {
        return {Kind::unsafeFolder, std::move(text)};
    }
    static MailboxError permissionDenied(std::string path) {
        return {Kind::permissionDenied, std::move(path)};
    }
    static MailboxError io(std::string text) { return {Kind::io, std::move(text)}; }
    // Another process holds the folder's lock (`Mailbox::lockServing`); carries the folder.
    static MailboxError alreadyServed(std::string directory) {
        return {Kind::alreadyServed, std::move(directory)};
    }
    // The record holds a time that its file form cannot write; carries the target's path.
    static MailboxError unwritable(std::string path) { return {Kind::unwritable, std::move(path)}; }
    // EPERM, EACCES and EROFS (what a sandbox gives) are `permissionDenied` with the path; any
    // other error number is `io` with "{path}: {description of the number}".
    static MailboxError fromErrorNumber(int number, const std::string& path);

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The carried text: "{path} is not a plain directory", a path, or "{path}: {strerror}".
    [[nodiscard]] const std::string& text() const { return m_text; }
    // The description shown in logs and by the helper.
    [[nodiscard]] std::string message() const;
    // For `unsafeFolder`: the one sentence that tells the user which folder is refused, why, and
    // the way out (NOCTURO_MAILBOX); otherwise `message()`.
    [[nodiscard]] std::string advice() const;

    bool operator==(const MailboxError&) const = default;

private:
    MailboxError(Kind kind, std::string text) : m_kind(kind), m_text(std::move(text)) {}
    Kind m_kind;
    std::string m_text;
};

using MailboxStatus = Status<MailboxError>;

// A request file and what it held (absent: unreadable; the server deletes it).
struct PendingRequest {
    std::string file;
    std::optional<Request> request;
};

// The serving app's claim to its mailbox, from `Mailbox::lockServing`, held while this object
// lives: an exclusive `flock` on {directory}/app.lock, which a second copy cannot take, and a
// write lock on the same open file (an open file description lock, F_OFD_SETLK), which helpers
// look at through `Mailbox::isServed` without taking anything. The system drops both when the
// process ends, however it ends; children started with exec do not inherit them.
class MailboxLock final {
public:
    MailboxLock(MailboxLock&&) noexcept = default;
    MailboxLock& operator=(MailboxLock&&) noexcept = default;

    // The folder this lock serves.
    [[nodiscard]] const std::string& directory() const { return m_directory; }
    // Whether the file held is still the one at {directory}/app.lock. False once the folder or
    // the file was deleted or replaced: the lock then guards nothing and must be taken anew
    // (`Mailbox::lockServing`) after the folder is prepared again.
    [[nodiscard]] bool isCurrent() const;

private:
    friend class Mailbox;
    MailboxLock(std::string directory, UniqueFd file)
        : m_directory(std::move(directory)), m_file(std::move(file)) {}

    std::string m_directory;
    UniqueFd m_file;
};

using MailboxLockResult = Result<MailboxLock, MailboxError>;
// A state file's content (absent: missing or unreadable), or the refusal to read it.
using StateResult = Result<std::optional<AppState>, MailboxError>;

// The mailbox folder opened and judged once for one exchange of the helper with the app, from
// `Mailbox::open`. The state, the lock, the request and its reply all go through the descriptors
// judged here: a request costs one check of each folder instead of one at every step, and every
// step reaches the folder that was checked, whatever happens to the path meanwhile. Each
// subfolder is opened and judged when first needed, then kept.
//
//   auto folder = mailbox.open();
//   if (folder && folder->isServed() && folder->prepare()) folder->send(request);
class MailboxFolder final {
public:
    MailboxFolder(MailboxFolder&&) noexcept = default;
    MailboxFolder& operator=(MailboxFolder&&) noexcept = default;

    // As the `Mailbox` functions of the same names, through this folder.
    [[nodiscard]] StateResult loadState() const;
    [[nodiscard]] bool isServed() const;
    // Whether the app is there: it holds the lock (`isServed`), or `state` names a running copy
    // of the app, which takes its lock again at once after the lock file was deleted or replaced.
    [[nodiscard]] bool isAppRunning(const std::optional<AppState>& state) const;
    // Makes sure requests and replies exist in this folder and are plain folders of this user,
    // closed to everyone else (created with bits 0700 when missing), as `Mailbox::prepare` does.
    MailboxStatus prepare();
    MailboxStatus send(const Request& request);
    std::optional<Reply> reply(const Uuid& id);
    void removeReply(const Uuid& id);
    bool removeRequest(const Uuid& id);
    // Whether this folder is still the one at its path: not deleted, not moved away.
    [[nodiscard]] bool isAtPath() const;
    // Makes the wake pipe of the reply to `id` (replies/.{id}.wake) and opens its reading end
    // without waiting for a writer; none if it cannot be made. The app writes into it once the
    // reply is in place. Remove it with `removeWake` when done.
    UniqueFd openWake(const Uuid& id);
    void removeWake(const Uuid& id);

private:
    friend class Mailbox;
    MailboxFolder(std::string directory, UniqueFd folder)
        : m_directory(std::move(directory)), m_folder(std::move(folder)) {}

    using SubfolderResult = Result<int, MailboxError>;
    // The subfolder's descriptor, opened and judged on first use; system errors are reported for
    // `reportPath`.
    SubfolderResult subfolder(const char* name, UniqueFd& held, bool create,
                              const std::string& reportPath);

    std::string m_directory;
    UniqueFd m_folder;
    UniqueFd m_requests;
    UniqueFd m_replies;
};

using MailboxFolderResult = Result<MailboxFolder, MailboxError>;

class Mailbox final {
public:
    static constexpr const char* bundleIdentifier = NOCTURO_BUNDLE_ID;

    explicit Mailbox(std::string directory) : m_directory(std::move(directory)) {}

    // The folder in use: $NOCTURO_MAILBOX when set (a full path), else "/tmp/nocturo-{uid}".
    static Mailbox live();

    [[nodiscard]] const std::string& directory() const { return m_directory; }
    [[nodiscard]] std::string requestsDirectory() const { return m_directory + "/requests"; }
    [[nodiscard]] std::string repliesDirectory() const { return m_directory + "/replies"; }
    [[nodiscard]] std::string statePath() const { return m_directory + "/state.json"; }
    [[nodiscard]] std::string lockPath() const { return m_directory + "/app.lock"; }

    // App side.
    // Makes sure {directory}, requests and replies exist, are plain folders of this user and
    // private (0700). A folder with wrong bits is refused, never repaired.
    [[nodiscard]] MailboxStatus prepare() const;
    // Prepares the folder and takes its lock, which makes this process the one that serves it.
    // Fails with `alreadyServed` while another process holds the lock, or while the state file
    // names another running copy of the app (one whose lock file was just deleted or replaced,
    // and which is about to take it again), else as `prepare` does or with the lock file's
    // error. A lock file that is not a plain file (a link, say) is replaced by one. The app keeps
    // the lock for its whole life:
    //
    //   auto lock = Mailbox::live().lockServing();
    //   if (!lock && lock.error().kind() == MailboxError::Kind::alreadyServed) return 1;
    //
    // `again` is for the process that served the folder until its lock file went: it takes the
    // lock back whatever the state says (anyone may have written the state meanwhile).
    enum class Claim { first, again };
    [[nodiscard]] MailboxLockResult lockServing(Claim claim = Claim::first) const;
    // Pending request files, oldest `issuedAt` first; unreadable ones last.
    [[nodiscard]] std::vector<PendingRequest> pendingRequests() const;
    // Writes the reply, then wakes its helper through the reply's wake pipe, if it made one.
    [[nodiscard]] MailboxStatus send(const Reply& reply) const;
    [[nodiscard]] MailboxStatus write(const AppState& state) const;
    // Deletes a file in a private folder of this user (a `PendingRequest::file`). True when this
    // call deleted it; false when it was gone already (a helper took its request back) or could
    // not be deleted.
    [[nodiscard]] bool remove(const std::string& file) const;
    // The names of the plain files and pipes in replies: the replies, the hidden temporary files
    // of writes under way (or that never finished) and the wake pipes of waiting helpers.
    [[nodiscard]] std::vector<std::string> replyFileNames() const;
    // Deletes the file of that name in replies (one of `replyFileNames`), ignoring any failure.
    void removeReplyFile(const std::string& name) const;
    // −60 seconds ≤ now − issuedAt ≤ `freshness` (`Timings::freshness`, 15 seconds as standard).
    static bool isFresh(const Request& request, TimePoint now, Seconds freshness);

    // Helper side.
    // The folder, opened and judged (a plain directory of this user, closed to everyone else)
    // for one exchange; not created when missing. System errors are reported for the folder.
    [[nodiscard]] MailboxFolderResult open() const;
    // Whether a process holds this folder's lock (`lockServing`): the app is up and serving,
    // whatever its pid and PID namespace. Takes nothing itself, so it never stands in the way of
    // an app that is starting.
    [[nodiscard]] bool isServed() const;
    // As `MailboxFolder::isAppRunning` with the state found in the folder now.
    [[nodiscard]] bool isAppRunning() const;
    [[nodiscard]] MailboxStatus send(const Request& request) const;
    [[nodiscard]] std::optional<Reply> reply(const Uuid& id) const;
    void removeReply(const Uuid& id) const;
    // Takes a request back. True when this call deleted its file: the app has not taken it up
    // and now never will. False when it was gone already: the app took it.
    [[nodiscard]] bool removeRequest(const Uuid& id) const;
    [[nodiscard]] std::optional<AppState> readState() const;
    // As `readState`, except that a folder or file this process may not read (EACCES, EPERM:
    // what a sandbox gives) is `permissionDenied` with the path that was refused.
    [[nodiscard]] StateResult loadState() const;

private:
    std::string m_directory;
};

}  // namespace noxa
