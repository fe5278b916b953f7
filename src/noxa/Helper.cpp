#include "noxa/Helper.h"

#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include "core/IsoDate.h"
#include "core/MCPSession.h"
#include "core/Messages.h"
#include "core/PrettyJson.h"
#include "core/RecordsJson.h"
#include "core/SessionRules.h"
#include "core/TimeParser.h"
#include "core/UpdateFeed.h"
#include "noxa/ReplyWatch.h"

namespace noxa {
namespace {

using nlohmann::json;

using Clock = ReplyWatch::Clock;

// The app takes a request up while it is fresh, judging its age by the issue time as written
// (whole seconds) and the same clock, read before it takes the file. The helper takes its
// request back this little before the last moment: a request it cannot take back was taken up
// fresh, and will be answered.
constexpr Seconds takeBackLead{0.25};

// How long a doubtful look is repeated, and how often. The app repairs its folder within a few
// milliseconds of a change; past this, what is seen is what is so.
constexpr std::chrono::milliseconds settleTime{150};
constexpr std::chrono::milliseconds settleStep{10};

// How long an update taken up may take to be answered: every step's deadline, and a margin for
// the app to write its answer.
constexpr auto updateReplyWait = UpdateFeed::replyDeadline + std::chrono::seconds(5);

// How often one request is sent, when the folder it went to stops being the mailbox before the
// app took it up.
constexpr int maximumSendings = 3;

Outcome notRunning() {
    return {ReplyCode::notRunning, Messages::notRunning()};
}

// The "duration" argument as a time text; absent (or null) means the default. Any other JSON
// value is read as its own text, so that a bare 4 gets the "add a unit" answer.
std::optional<std::string> durationText(const json& args) {
    const auto field = args.find("duration");
    if (field == args.end() || field->is_null())
        return std::nullopt;
    if (field->is_string())
        return field->get<std::string>();
    return MCPSession::argumentText(*field);
}

bool flag(const json& args, const char* key) {
    const auto field = args.find(key);
    return field != args.end() && field->is_boolean() && field->get<bool>();
}

std::pair<std::string, bool> toolAnswer(Outcome outcome) {
    const bool isError = outcome.code != ReplyCode::ok;
    return {std::move(outcome.message), isError};
}

}  // namespace

Outcome Helper::on(const std::optional<std::string>& text, bool screen,
                   const std::optional<std::string>& clientName) {
    const TimePoint now = m_now();
    TimeSpec wanted = TimeSpec::duration(SessionRules::defaultLength);
    if (text) {
        auto parsed = TimeParser::parse(*text, now, calendar());
        if (!parsed)
            return {ReplyCode::invalid, parsed.error().message()};
        wanted = *parsed;
    }
    // An end past the year 9999 cannot be written into a request; the app would refuse it as far
    // too long anyway.
    const std::optional<TimePoint> end = wanted.endDate(now);
    if (end && !isoDate(*end))
        return {ReplyCode::invalid, SessionError::tooLong().message()};
    return send(Request::Action::on, screen ? Mode::screenOn : Mode::lockScreen, end, now,
                clientName, changeWait());
}

Outcome Helper::off(const std::optional<std::string>& clientName) {
    return send(Request::Action::off, Mode::lockScreen, std::nullopt, m_now(), clientName,
                changeWait());
}

Outcome Helper::update(const std::optional<std::string>& clientName) {
    return send(Request::Action::update, Mode::lockScreen, std::nullopt, m_now(), clientName,
                updateReplyWait);
}

Outcome Helper::status() {
    std::optional<MailboxFolder> folder;
    const Seen seen = look(folder);
    if (seen.refusal)
        return failure(*seen.refusal);
    if (seen.stateUnreadable)
        return {ReplyCode::notRunning, Messages::stateUnreadable()};
    std::string text = Messages::status(seen.state, seen.running, m_now(), formatting(seen.state));
    return {seen.running ? ReplyCode::ok : ReplyCode::notRunning, std::move(text)};
}

Outcome Helper::statusJson() {
    std::optional<MailboxFolder> folder;
    const Seen seen = look(folder);
    if (seen.refusal) {
        const Outcome refused = failure(*seen.refusal);
        // Behind an unsafe folder nothing is known, not even whether the app runs.
        const json running =
            seen.refusal->kind() == MailboxError::Kind::unsafeFolder ? json(nullptr) : json(false);
        const json object{{"state", nullptr}, {"running", running}, {"message", refused.message}};
        return {refused.code, prettyJson(object)};
    }
    if (seen.stateUnreadable) {
        const json object{
            {"state", nullptr}, {"running", true}, {"message", Messages::stateUnreadable()}};
        return {ReplyCode::notRunning, prettyJson(object)};
    }
    // The clock texts are the app's note to the helper, not part of what the state says.
    std::optional<AppState> shown = seen.state;
    if (shown)
        shown->clockTexts.reset();
    json object{
        {"state", shown ? toJson(*shown).value_or(nullptr) : json(nullptr)},
        {"running", seen.running},
        {"message", Messages::status(seen.state, seen.running, m_now(), formatting(seen.state))}};
    // What else keeps the computer awake, as the app last read it; only while it runs (a list
    // left by an app that quit says nothing of now), and only when there is any.
    if (seen.running && seen.state && !seen.state->otherHolds.empty()) {
        json holds = json::array();
        for (const OtherHold& hold : seen.state->otherHolds) {
            holds.push_back({{"who", hold.who},
                             {"why", hold.why ? json(*hold.why) : json(nullptr)},
                             {"what", hold.what}});
        }
        object["otherHolds"] = std::move(holds);
    }
    return {seen.running ? ReplyCode::ok : ReplyCode::notRunning, prettyJson(object)};
}

std::pair<std::string, bool> Helper::callTool(const std::string& name, const json& args,
                                              const std::optional<std::string>& clientName) {
    if (name == "keep_mac_awake") {
        return toolAnswer(on(durationText(args), flag(args, "keep_screen_on"), clientName));
    }
    if (name == "stop_keeping_awake")
        return toolAnswer(off(clientName));
    if (name == "keep_awake_status")
        return toolAnswer(status());
    return {"Unknown tool", true};
}

Outcome Helper::send(Request::Action action, Mode mode, std::optional<TimePoint> endsAt,
                     TimePoint now, const std::optional<std::string>& clientName,
                     Clock::duration wait) {
    const Request request{Uuid::random(), action, mode, endsAt, requester(clientName), now};
    for (int sending = 1;; ++sending) {
        // One folder, judged once, for the whole exchange.
        std::optional<MailboxFolder> folder;
        const Seen seen = look(folder);
        if (seen.refusal)
            return failure(*seen.refusal);
        if (!seen.running)
            return notRunning();
        // Never write into a folder that is not the user's own and private.
        if (auto ready = folder->prepare(); !ready)
            return failure(ready.error());

        // The wake pipe is made before sending, so that no reply is missed.
        ReplyWatch watch(m_mailbox, *folder, request.id);
        if (auto sent = folder->send(request); !sent)
            return failure(sent.error());

        // First as long as the app may take the request up. Then the request is taken back,
        // unless the app has it already: then its answer is on the way, and worth the longer
        // wait.
        const Seconds takeUpTime = wholeSeconds(now) + m_timings.freshness - takeBackLead - m_now();
        const bool update = action == Request::Action::update;
        const std::int32_t servedBy = seen.state ? seen.state->pid : 0;
        bool replaced = false;
        const auto awaitReply = [&](Clock::time_point deadline) {
            return update ? awaitUpdate(watch, *folder, request.id, servedBy, deadline, replaced)
                          : watch.wait(deadline);
        };
        std::optional<Reply> reply =
            awaitReply(Clock::now() + std::chrono::ceil<Clock::duration>(takeUpTime));
        bool takenUp = false;
        if (!reply && !folder->removeRequest(request.id)) {
            takenUp = true;
            if (!replaced)
                reply = awaitReply(Clock::now() + wait);
        } else if (!reply && watch.folderMoved() && sending < maximumSendings) {
            // Taken back from a folder that is no longer the mailbox (moved away while the app
            // made a new one): the app never saw it, and it goes to the folder at the path now.
            continue;
        } else {
            replaced = false;  // the copy that went never took it, and now nobody will
        }
        // Whether the app is gone is judged before its reply is removed: the app puts its reply
        // in place before its lock goes, so once the lock is seen gone a look finds any reply
        // that came after the wait's last look, which would otherwise be deleted unread.
        bool served = true;
        bool running = true;
        if (!reply) {
            served = m_mailbox.isServed();
            running = served || m_mailbox.isAppRunning();
            if (takenUp && !(update ? served : running))
                reply = watch.lookForReply();
        }
        folder->removeReply(request.id);
        if (watch.folderMoved())
            m_mailbox.removeReply(request.id);
        if (!reply && replaced)
            return {ReplyCode::notRunning, Messages::updateInterrupted()};
        if (!reply) {
            // An app that stopped in the middle of an update may or may not have put the new
            // version in place, and may be starting again: only what is known is said.
            if (update && takenUp && !served)
                return {ReplyCode::notRunning, Messages::updateInterrupted()};
            return noReply(takenUp, running);
        }
        return {reply->code, std::move(reply->message)};
    }
}

std::optional<Reply> Helper::awaitUpdate(ReplyWatch& watch, MailboxFolder& folder, const Uuid& id,
                                         std::int32_t servedBy, Clock::time_point deadline,
                                         bool& replaced) {
    while (Clock::now() < deadline) {
        std::optional<Reply> reply =
            watch.wait(std::min(deadline, Clock::now() + std::chrono::seconds(1)));
        if (reply || !m_mailbox.isServed())
            return reply ? reply : folder.reply(id);
        const StateResult current = folder.loadState();
        if (servedBy != 0 && current && current->has_value() && (*current)->pid != servedBy) {
            replaced = true;
            return folder.reply(id);
        }
    }
    return std::nullopt;
}

Clock::duration Helper::changeWait() const {
    return std::chrono::ceil<Clock::duration>(m_timings.changeReply);
}

Outcome Helper::noReply(bool takenUp, bool running) const {
    // The app's lock tells a quit app from one that is still there but did not answer.
    if (!running)
        return notRunning();
    return {ReplyCode::notRunning, takenUp ? Messages::answerOverdue() : Messages::notAnswering()};
}

Outcome Helper::failure(const MailboxError& error) const {
    if (error.kind() == MailboxError::Kind::permissionDenied) {
        return {ReplyCode::sandboxBlocked,
                "Your agent's sandbox blocked noxa. Allow it to write to " + m_mailbox.directory() +
                    ", then try again."};
    }
    return {ReplyCode::notRunning, error.advice()};
}

Helper::Seen Helper::look(std::optional<MailboxFolder>& folder) const {
    const auto giveUp = Clock::now() + settleTime;
    for (;;) {
        bool unsure = false;
        Seen seen = lookOnce(folder, unsure);
        if (!unsure || Clock::now() >= giveUp)
            return seen;
        folder.reset();
        std::this_thread::sleep_for(settleStep);
    }
}

Helper::Seen Helper::lookOnce(std::optional<MailboxFolder>& folder, bool& unsure) const {
    Seen seen;
    MailboxFolderResult opened = m_mailbox.open();
    if (!opened) {
        // A refusal or an unsafe folder is said as it is; no app serves a missing folder, unless
        // it is making it again just now.
        const MailboxError::Kind kind = opened.error().kind();
        if (kind == MailboxError::Kind::permissionDenied ||
            kind == MailboxError::Kind::unsafeFolder) {
            seen.refusal = opened.error();
        } else {
            struct stat info {};
            unsure = ::lstat(m_mailbox.directory().c_str(), &info) != 0 && errno == ENOENT;
        }
        return seen;
    }
    StateResult loaded = opened->loadState();
    if (!loaded) {
        seen.refusal = loaded.error();
        return seen;
    }
    seen.state = std::move(*loaded);
    // The lock, not the pid in the state: a pid may have been reused, or belong to another PID
    // namespace than the helper's. The pid counts only while the lock file is being replaced.
    seen.running = opened->isAppRunning(seen.state);
    // No readable state: the app is writing it anew, or the folder is being made again.
    unsure = !seen.state;
    seen.stateUnreadable = seen.running && !seen.state;
    folder = std::move(*opened);
    return seen;
}

std::string Helper::requester(const std::optional<std::string>& clientName) {
    if (clientName && !clientName->empty())
        return *clientName;
    if (!m_detected)
        m_detected = m_requester();
    return *m_detected;
}

Calendar Helper::formatting(const std::optional<AppState>& state) {
    // The app's texts where they are the ones this calendar would write: ICU's time formatter
    // is most of what `status` would otherwise cost.
    if (state && state->clockTexts)
        return calendar().knowing(*state->clockTexts);
    return calendar();
}

const Calendar& Helper::calendar() {
    // Made on first use: the commands that need no clock text start faster without it.
    if (!m_calendar)
        m_calendar = Calendar::current();
    return *m_calendar;
}

}  // namespace noxa
