#include "Helper.h"

#include "MCPSession.h"
#include "Messages.h"
#include "PrettyJson.h"
#include "ReplyWatch.h"
#include "SessionRules.h"
#include "TimeParser.h"

namespace noxa {
namespace {

using nlohmann::json;

using Clock = ReplyWatch::Clock;

// The app takes a request up while it is fresh, judging its age by the issue time as written
// (whole seconds) and the same clock, read before it takes the file. The helper takes its
// request back this little before the last moment: a request it cannot take back was taken up
// fresh, and will be answered.
constexpr Seconds takeBackLead{0.25};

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
    const TimePoint now = systemNow();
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
                clientName, m_waits.change);
}

Outcome Helper::off(const std::optional<std::string>& clientName) {
    return send(Request::Action::off, Mode::lockScreen, std::nullopt, systemNow(), clientName,
                m_waits.change);
}

Outcome Helper::update(const std::optional<std::string>& clientName) {
    return send(Request::Action::update, Mode::lockScreen, std::nullopt, systemNow(), clientName,
                m_waits.update);
}

Outcome Helper::status() {
    std::optional<MailboxFolder> folder;
    const Seen seen = look(folder);
    if (seen.refusal)
        return failure(*seen.refusal);
    std::string text =
        Messages::status(seen.state, seen.running, systemNow(), formatting(seen.state));
    return {seen.running ? ReplyCode::ok : ReplyCode::notRunning, std::move(text)};
}

Outcome Helper::statusJson() {
    std::optional<MailboxFolder> folder;
    const Seen seen = look(folder);
    if (seen.refusal) {
        const Outcome refused = failure(*seen.refusal);
        const json object{{"state", nullptr}, {"running", false}, {"message", refused.message}};
        return {refused.code, prettyJson(object)};
    }
    // The clock texts are the app's note to the helper, not part of what the state says.
    std::optional<AppState> shown = seen.state;
    if (shown)
        shown->clockTexts.reset();
    const json object{{"state", shown ? toJson(*shown).value_or(nullptr) : json(nullptr)},
                      {"running", seen.running},
                      {"message", Messages::status(seen.state, seen.running, systemNow(),
                                                   formatting(seen.state))}};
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
                     std::chrono::milliseconds wait) {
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

    // Watching starts before sending, so that no reply is missed.
    if (!m_watch)
        m_watch = std::make_unique<ReplyWatch>(m_mailbox);
    m_watch->arm(*folder);
    const Request request{Uuid::random(), action, mode, endsAt, requester(clientName), now};
    if (auto sent = folder->send(request); !sent)
        return failure(sent.error());

    // First as long as the app may take the request up. Then the request is taken back, unless
    // the app has it already: then its answer is on the way, and worth the longer wait.
    const Seconds takeUpTime =
        wholeSeconds(now) + Seconds(Mailbox::freshness) - takeBackLead - systemNow();
    const bool update = action == Request::Action::update;
    const std::int32_t servedBy = seen.state ? seen.state->pid : 0;
    bool replaced = false;
    const auto awaitReply = [&](Clock::time_point deadline) {
        return update ? awaitUpdate(*folder, request.id, servedBy, deadline, replaced)
                      : m_watch->wait(*folder, request.id, deadline);
    };
    std::optional<Reply> reply =
        awaitReply(Clock::now() + std::chrono::ceil<Clock::duration>(takeUpTime));
    bool takenUp = false;
    if (!reply && !folder->removeRequest(request.id)) {
        takenUp = true;
        if (!replaced) {
            m_watch->arm(*folder);
            reply = awaitReply(Clock::now() + wait);
        }
    } else {
        replaced = false;  // the copy that went never took it, and now nobody will
    }
    folder->removeReply(request.id);
    if (!reply && replaced)
        return {ReplyCode::notRunning, Messages::updateInterrupted()};
    if (!reply) {
        // An app that stopped in the middle of an update may or may not have put the new
        // version in place, and may be starting again: only what is known is said.
        if (action == Request::Action::update && takenUp && !m_mailbox.isServed())
            return {ReplyCode::notRunning, Messages::updateInterrupted()};
        return noReply(takenUp);
    }
    return {reply->code, std::move(reply->message)};
}

std::optional<Reply> Helper::awaitUpdate(MailboxFolder& folder, const Uuid& id,
                                         std::int32_t servedBy, Clock::time_point deadline,
                                         bool& replaced) {
    while (Clock::now() < deadline) {
        m_watch->arm(folder);
        std::optional<Reply> reply =
            m_watch->wait(folder, id, std::min(deadline, Clock::now() + std::chrono::seconds(1)));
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

Outcome Helper::noReply(bool takenUp) const {
    // The app's lock tells a quit app from one that is still there but did not answer.
    if (!m_mailbox.isServed())
        return notRunning();
    return {ReplyCode::notRunning, takenUp ? Messages::answerOverdue() : Messages::notAnswering()};
}

Outcome Helper::failure(const MailboxError& error) const {
    if (error.kind() == MailboxError::Kind::permissionDenied) {
        return {ReplyCode::sandboxBlocked,
                "Your agent's sandbox blocked noxa. Allow it to write to " + m_mailbox.directory() +
                    ", then try again."};
    }
    return {ReplyCode::notRunning, error.message()};
}

Helper::Seen Helper::look(std::optional<MailboxFolder>& folder) const {
    Seen seen;
    MailboxFolderResult opened = m_mailbox.open();
    if (!opened) {
        // Only a refusal is passed on: a missing or unsafe folder holds no state, and no app
        // serves it.
        if (opened.error().kind() == MailboxError::Kind::permissionDenied)
            seen.refusal = opened.error();
        return seen;
    }
    StateResult loaded = opened->loadState();
    if (!loaded) {
        seen.refusal = loaded.error();
        return seen;
    }
    seen.state = std::move(*loaded);
    // The lock, not the pid in the state: a pid may have been reused, or belong to another PID
    // namespace than the helper's.
    seen.running = opened->isServed();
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
