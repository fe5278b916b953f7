#include "core/RecordWriter.h"

#include <cstdint>
#include <vector>

#include "core/IsoDate.h"
#include "core/JsonLayout.h"

namespace noxa {
namespace {

// Writes a time's text at the member `key`; false when the time has no text.
bool writeDate(JsonLayout& out, std::string_view key, TimePoint date) {
    const std::optional<std::string> text = isoDate(date);
    if (!text)
        return false;
    out.key(key);
    out.text(*text);
    return true;
}

// Writes a time's text at the member `key`, or JSON null without a time; false when the time
// has no text.
bool writeDateOrNull(JsonLayout& out, std::string_view key, const std::optional<TimePoint>& date) {
    if (date)
        return writeDate(out, key, *date);
    out.key(key);
    out.null();
    return true;
}

// Writes a text at the member `key`, or JSON null without one.
void writeTextOrNull(JsonLayout& out, std::string_view key,
                     const std::optional<std::string>& text) {
    out.key(key);
    if (text)
        out.text(*text);
    else
        out.null();
}

// Writes the member "clockTexts"; false when a time has no text.
bool writeClockTexts(JsonLayout& out, const ClockTexts& texts) {
    out.key("clockTexts");
    out.openObject();
    out.key("fallbackLocale");
    out.text(texts.key.fallbackLocale);
    out.key("icu");
    out.text(texts.key.icu);
    out.key("locale");
    out.text(texts.key.locale);
    out.key("times");
    out.openArray();
    for (const ClockText& text : texts.times) {
        out.openObject();
        if (!writeDate(out, "at", text.at))
            return false;
        out.key("offset");
        out.number(text.offset);
        out.key("time");
        out.text(text.time);
        out.key("weekday");
        out.text(text.weekday);
        out.closeObject();
    }
    out.closeArray();
    out.key("zone");
    out.text(texts.key.zone);
    out.closeObject();
    return true;
}

// Writes the member "otherHolds" when there are any.
void writeOtherHolds(JsonLayout& out, const std::vector<OtherHold>& holds) {
    if (holds.empty())
        return;
    out.key("otherHolds");
    out.openArray();
    for (const OtherHold& hold : holds) {
        out.openObject();
        out.key("what");
        out.text(hold.what);
        out.key("who");
        out.text(hold.who);
        writeTextOrNull(out, "why", hold.why);
        out.closeObject();
    }
    out.closeArray();
}

// Writes an `AppState` object, its keys in sorted order; false when a time has no text.
bool writeState(JsonLayout& out, const AppState& state) {
    out.openObject();
    out.key("active");
    out.boolean(state.active);
    if (!writeDateOrNull(out, "awakeUntil", state.awakeUntil))
        return false;
    if (state.clockTexts && !writeClockTexts(out, *state.clockTexts))
        return false;
    writeTextOrNull(out, "lastChangedBy", state.lastChangedBy);
    out.key("lid");
    out.text(toText(state.lid));
    writeOtherHolds(out, state.otherHolds);
    out.key("pid");
    out.number(state.pid);
    if (!writeDateOrNull(out, "screenUntil", state.screenUntil))
        return false;
    out.key("screenUntilOff");
    out.boolean(state.screenUntilOff);
    if (!writeDateOrNull(out, "startedAt", state.startedAt) ||
        !writeDate(out, "updatedAt", state.updatedAt))
        return false;
    out.closeObject();
    return true;
}

}  // namespace

std::optional<std::string> encode(const Request& request) {
    JsonLayout out(JsonLayout::Style::pretty);
    out.openObject();
    out.key("action");
    out.text(toText(request.action));
    if (request.endsAt && !writeDate(out, "endsAt", *request.endsAt))
        return std::nullopt;
    out.key("id");
    out.text(request.id.text());
    if (!writeDate(out, "issuedAt", request.issuedAt))
        return std::nullopt;
    out.key("mode");
    out.text(toText(request.mode));
    out.key("requester");
    out.text(request.requester);
    out.closeObject();
    return out.take();
}

std::optional<std::string> encode(const Reply& reply) {
    JsonLayout out(JsonLayout::Style::pretty);
    out.openObject();
    out.key("code");
    out.number(static_cast<std::int32_t>(reply.code));
    out.key("id");
    out.text(reply.id.text());
    out.key("message");
    out.text(reply.message);
    out.key("state");
    if (!writeState(out, reply.state))
        return std::nullopt;
    out.closeObject();
    return out.take();
}

std::optional<std::string> encode(const AppState& state) {
    JsonLayout out(JsonLayout::Style::pretty);
    if (!writeState(out, state))
        return std::nullopt;
    return out.take();
}

}  // namespace noxa
