// What the `noxa` commands and its MCP tools do: requests sent through the mailbox and answered
// by the app, and the status read from its state file. Each gives one line for the user and the
// exit status that goes with it.
//
//   Helper helper(Mailbox::live(), Requester::detect, Timings::fromEnvironment());
//   Outcome outcome = helper.on("2h", false, std::nullopt);
//   print(outcome.message);
//   return static_cast<int>(outcome.code);
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/Calendar.h"
#include "core/Mailbox.h"
#include "core/Records.h"
#include "core/Time.h"
#include "core/Timings.h"
#include "noxa/ReplyWatch.h"

namespace noxa {

// The line to print and the exit status.
struct Outcome {
    ReplyCode code = ReplyCode::ok;
    std::string message;
};

class Helper final {
public:
    // `requester` names whoever runs the helper; it is asked once, when a request goes out
    // without a client name. Until the app takes a request up, the helper waits as long as the
    // app may still do so (`timings.freshness` after the issue time); once it has, as long as a
    // change may take (`timings.changeReply`), or an update: the check, the download, the install
    // and the restart's hold, each with its deadline (`UpdateFeed::replyDeadline`). `now` is the
    // wall clock that requests are issued and the status is told by.
    Helper(Mailbox mailbox, std::function<std::string()> requester,
           const Timings& timings = Timings::standard(), std::function<TimePoint()> now = systemNow)
        : m_mailbox(std::move(mailbox)),
          m_requester(std::move(requester)),
          m_timings(timings),
          m_now(std::move(now)) {}

    // Start or extend: `text` is the time text (absent: 2 hours).
    Outcome on(const std::optional<std::string>& text, bool screen,
               const std::optional<std::string>& clientName);
    // Ends the session, for every agent at once.
    Outcome off(const std::optional<std::string>& clientName);
    // Asks the app to update itself; answered once the update failed or the restart is under way.
    Outcome update(const std::optional<std::string>& clientName);
    // The status sentence; not running gives status 1.
    Outcome status();
    // The status as a JSON object with "state" (or null), "running" and "message".
    Outcome statusJson();

    // The MCP tool handler: the outcome's line, and whether it is a refusal or failure.
    std::pair<std::string, bool> callTool(const std::string& name, const nlohmann::json& args,
                                          const std::optional<std::string>& clientName);

private:
    struct Seen {
        std::optional<AppState> state;
        bool running = false;
        // The app is there, but its state file was missing or unreadable at every look.
        bool stateUnreadable = false;
        // Reading the state was refused (a sandbox), or the folder is unsafe: nothing else is
        // known.
        std::optional<MailboxError> refusal;
    };

    Outcome send(Request::Action action, Mode mode, std::optional<TimePoint> endsAt, TimePoint now,
                 const std::optional<std::string>& clientName, ReplyWatch::Clock::duration wait);
    // How long to wait for the answer to a change the app took up.
    [[nodiscard]] ReplyWatch::Clock::duration changeWait() const;
    [[nodiscard]] Outcome failure(const MailboxError& error) const;
    // The reply to an update request in `folder` until `deadline`. An update restarts the app,
    // so the copy that has the request may be gone and another serving in its place (its own
    // pid in the state, `servedBy` having been the first's) before any answer came: `replaced`
    // then says so.
    std::optional<Reply> awaitUpdate(ReplyWatch& watch, MailboxFolder& folder, const Uuid& id,
                                     std::int32_t servedBy, ReplyWatch::Clock::time_point deadline,
                                     bool& replaced);
    // What to say when no reply came: the app quit (`running` false), or did not answer.
    [[nodiscard]] Outcome noReply(bool takenUp, bool running) const;
    // What the state and the lock say, read through the folder opened for this command (kept
    // in `folder` when it opens). A moment of doubt (no folder, or no readable state) is looked
    // at again for a little while: the app makes a deleted folder, lock file or state whole
    // again at once.
    Seen look(std::optional<MailboxFolder>& folder) const;
    // One look, without waiting; `unsure` tells whether another look may say more.
    Seen lookOnce(std::optional<MailboxFolder>& folder, bool& unsure) const;
    std::string requester(const std::optional<std::string>& clientName);
    const Calendar& calendar();
    // The calendar to write the clock texts of `state` with: one that knows the app's texts.
    Calendar formatting(const std::optional<AppState>& state);

    Mailbox m_mailbox;
    std::function<std::string()> m_requester;
    Timings m_timings;
    std::function<TimePoint()> m_now;
    std::optional<std::string> m_detected;
    std::optional<Calendar> m_calendar;
};

}  // namespace noxa
