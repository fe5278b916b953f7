// The private folder through which the helper and the app talk.
//
//   {directory}/requests/{id}.json   one file per pending request (the helper writes)
//   {directory}/replies/{id}.json    one file per reply (the app writes)
//   {directory}/state.json           the app's current state (the app writes)
//
// Every file is written through a hidden ".{UUID}.tmp" in the same folder and a rename, so a
// reader sees the old or the new file, never part of one.
//
//   Mailbox box = Mailbox::live();           // NOCTURO_MAILBOX, else /tmp/nocturo-{uid}
//   if (auto ready = box.prepare(); !ready) log(ready.error().message());
//   box.send(request);
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Records.h"
#include "Result.h"

namespace noxa {

class MailboxError final {
public:
    enum class Kind { unsafeFolder, permissionDenied, io };

    static MailboxError unsafeFolder(std::string text) {
        return {Kind::unsafeFolder, std::move(text)};
    }
    static MailboxError permissionDenied(std::string path) {
        return {Kind::permissionDenied, std::move(path)};
    }
    static MailboxError io(std::string text) { return {Kind::io, std::move(text)}; }
    // EPERM, EACCES and EROFS (what a sandbox gives) are `permissionDenied` with the path; any
    // other error number is `io` with "{path}: {description of the number}".
    static MailboxError fromErrorNumber(int number, const std::string& path);

    Kind kind() const { return m_kind; }
    // The carried text: "{path} is not a plain directory", the path, or "{path}: {strerror}".
    const std::string& text() const { return m_text; }
    // The description shown in logs and by the helper.
    std::string message() const;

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

class Mailbox final {
public:
    // Requests at most this old are answered.
    static constexpr double freshness = 15;
    static constexpr const char* bundleIdentifier = "app.nocturo.Nocturo";

    explicit Mailbox(std::string directory) : m_directory(std::move(directory)) {}

    // The folder in use: $NOCTURO_MAILBOX when set (a full path), else "/tmp/nocturo-{uid}".
    static Mailbox live();

    const std::string& directory() const { return m_directory; }
    std::string requestsDirectory() const { return m_directory + "/requests"; }
    std::string repliesDirectory() const { return m_directory + "/replies"; }
    std::string statePath() const { return m_directory + "/state.json"; }

    // App side.
    // Makes sure {directory}, requests and replies exist, are plain folders of this user and
    // private (0700). A folder with wrong bits is refused, never repaired.
    MailboxStatus prepare() const;
    // Pending request files, oldest `issuedAt` first; unreadable ones last.
    std::vector<PendingRequest> pendingRequests() const;
    MailboxStatus send(const Reply& reply) const;
    MailboxStatus write(const AppState& state) const;
    // Deletes a file in a private folder of this user (a `PendingRequest::file`), ignoring any
    // failure.
    void remove(const std::string& file) const;
    // −60 ≤ now − issuedAt ≤ 15 seconds.
    static bool isFresh(const Request& request, TimePoint now);

    // Helper side.
    MailboxStatus send(const Request& request) const;
    std::optional<Reply> reply(const Uuid& id) const;
    void removeReply(const Uuid& id) const;
    void removeRequest(const Uuid& id) const;
    std::optional<AppState> readState() const;

private:
    std::string m_directory;
};

}  // namespace noxa
