// A stand-in for the app on the far side of the mailbox ($NOCTURO_MAILBOX), for end-to-end
// tests and benchmarks of noxa. It takes the mailbox's lock, writes a state file with its own
// pid, prints "ready", then
// answers every request at once with a reply made from the request itself, after appending the
// request file's JSON as one line to LOG.
//
//   noxa_test_responder LOG                answer every request
//   noxa_test_responder LOG --silent       write the state file, then never look at requests
//   noxa_test_responder LOG --no-replies   take every request up (and log it), answer none
//
// Replies: "on" in the computer-only mode gives code 0 "Responder: on until {endsAt|off} for
// {requester}."; "on" with the screen gives code 4 "Responder: screen locked."; "off" gives
// code 0 "Responder: off."; "update" gives code 5 "Responder: no update.".
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "core/IsoDate.h"
#include "core/Mailbox.h"
#include "core/Messages.h"
#include "core/PrettyJson.h"
#include "core/Records.h"

namespace {

using namespace noxa;

std::string contents(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    ssize_t count = 0;
    while ((count = ::read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return text;
}

void record(const std::string& log, const std::string& bytes) {
    const nlohmann::json parsed = nlohmann::json::parse(bytes, nullptr, false);
    const std::string line =
        (parsed.is_discarded() ? nlohmann::json(bytes).dump() : compactJson(parsed)) + "\n";
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    if (::write(fd, line.data(), line.size()) < 0)
        std::perror("log");
    ::close(fd);
}

Reply answer(const Request& request, TimePoint now) {
    Reply reply;
    reply.id = request.id;
    std::optional<Session> session;
    switch (request.action) {
        case Request::Action::on:
            session = Session{now, request.endsAt, std::nullopt, false};
            if (request.mode == Mode::screenOn) {
                reply.code = ReplyCode::screenLocked;
                reply.message = "Responder: screen locked.";
            } else {
                reply.code = ReplyCode::ok;
                reply.message = "Responder: on until " +
                                (request.endsAt ? isoDate(*request.endsAt).value_or("?") : "off") +
                                " for " + request.requester + ".";
            }
            break;
        case Request::Action::off:
            reply.code = ReplyCode::ok;
            reply.message = "Responder: off.";
            break;
        case Request::Action::update:
            reply.code = ReplyCode::updateFailed;
            reply.message = "Responder: no update.";
            break;
    }
    reply.state = AppState::make(session, LidHint::keepOpen, Messages::agentName(request.requester),
                                 static_cast<std::int32_t>(::getpid()), now);
    return reply;
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): an exception out of here is a bug to end on.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s LOG [--silent | --no-replies]\n", argv[0]);
        return 2;
    }
    const std::string log = argv[1];
    const bool silent = argc > 2 && std::strcmp(argv[2], "--silent") == 0;
    const bool noReplies = argc > 2 && std::strcmp(argv[2], "--no-replies") == 0;
    const Mailbox mailbox = Mailbox::live();
    // Held until the process ends, as the app holds it: helpers take it as the sign of life.
    const MailboxLockResult lock = mailbox.lockServing();
    if (!lock) {
        std::fprintf(stderr, "%s\n", lock.error().message().c_str());
        return 1;
    }
    // noxa renames every request into place; a close of its temporary file is no request yet,
    // and waking for it only delays the answer to the rename that follows.
    const int events = ::inotify_init1(IN_CLOEXEC);
    if (events < 0 ||
        ::inotify_add_watch(events, mailbox.requestsDirectory().c_str(), IN_MOVED_TO) < 0) {
        std::perror("inotify");
        return 1;
    }
    const auto pid = static_cast<std::int32_t>(::getpid());
    if (auto written = mailbox.write(
            AppState::make(std::nullopt, LidHint::keepOpen, std::nullopt, pid, systemNow()));
        !written) {
        std::fprintf(stderr, "%s\n", written.error().message().c_str());
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);

    alignas(inotify_event) char buffer[4096];
    for (;;) {
        pollfd fd{events, POLLIN, 0};
        if (::poll(&fd, 1, -1) < 0 && errno != EINTR)
            return 1;
        if (::read(events, buffer, sizeof buffer) < 0 && errno != EINTR)
            return 1;
        if (silent)
            continue;
        for (const PendingRequest& pending : mailbox.pendingRequests()) {
            const std::string bytes = contents(pending.file);
            // Answered whether or not the file could go: the helper waits for the reply alone.
            static_cast<void>(mailbox.remove(pending.file));
            record(log, bytes);
            if (!pending.request || noReplies)
                continue;
            const Reply reply = answer(*pending.request, systemNow());
            if (auto written = mailbox.write(reply.state); !written)
                return 1;
            if (auto sent = mailbox.send(reply); !sent)
                return 1;
        }
    }
}
