/*
 * Turns the texts other programs give for their holds into bounded entries fit to show. `make`
 * cleans one hold's texts and words its name through `displayName`; `merged` then folds holds with
 * the same name and reason into the first one seen. Neither calls `isNocturo`, so leaving out
 * Nocturo's own holds is up to the caller.
 */
#include "core/OtherHolds.h"

#include <unicode/uchar.h>

#include "core/Utf8.h"

namespace noxa::OtherHolds {
namespace {

std::string trimmed(std::string_view text) {
    return std::string(trimmedUtf8(text, [](UChar32 c) -> bool { return u_isUWhiteSpace(c); }));
}

bool isAsciiLower(char c) {
    return c >= 'a' && c <= 'z';
}
bool isAsciiUpper(char c) {
    return c >= 'A' && c <= 'Z';
}

std::string asciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (isAsciiUpper(c))
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// "org.gnome.Software" and the like: three or more parts of letters, digits, '-' and '_'.
bool isApplicationId(std::string_view name) {
    std::size_t parts = 1;
    std::size_t partLength = 0;
    for (const char c : name) {
        if (c == '.') {
            // Rejects ".a.b" and "a..b"; a trailing dot is caught by the last test instead.
            if (partLength == 0)
                return false;
            ++parts;
            partLength = 0;
        } else if (isAsciiLower(c) || isAsciiUpper(c) || (c >= '0' && c <= '9') || c == '-' ||
                   c == '_') {
            ++partLength;
        } else {
            return false;
        }
    }
    return parts >= 3 && partLength > 0;
}

// An id's last part in words: "TextEditor" → "Text Editor", "teams_for-linux" → "Teams for
// linux", "firefox" → "Firefox".
std::string inWords(std::string_view part) {
    std::string words;
    for (std::size_t i = 0; i < part.size(); ++i) {
        const char c = part[i];
        if (c == '-' || c == '_') {
            words += ' ';
            continue;
        }
        // Runs of capitals stay whole: "myVLC" becomes "My VLC", "VLCPlayer" stays one word.
        if (i > 0 && isAsciiUpper(c) && isAsciiLower(part[i - 1]))
            words += ' ';
        words += c;
    }
    if (!words.empty() && isAsciiLower(words[0]))
        words[0] = static_cast<char>(words[0] - 'a' + 'A');
    return words;
}

void addWhat(std::string& into, std::string_view what) {
    if (into == what || what.empty())
        return;
    // Searching inside the text lets "idle:sleep" count as both kinds, so adding "sleep" to it
    // changes nothing.
    const bool idle = into.find(OtherHolds::idle) != std::string::npos ||
                      what.find(OtherHolds::idle) != std::string::npos;
    const bool sleep = into.find(OtherHolds::sleep) != std::string::npos ||
                       what.find(OtherHolds::sleep) != std::string::npos;
    if (idle && sleep)
        into = idleAndSleep;
    else if (into.empty())
        into = what;
}

}  // namespace

std::string displayName(std::string_view who) {
    std::string name = trimmed(cleanName(who, OtherHold::maximumLength));
    // A view into `name`, so cutting the suffix leaves `name` whole: "firefox.desktop" has one
    // part left, is no id and is returned with its suffix.
    std::string_view id = name;
    if (id.ends_with(".desktop"))
        id.remove_suffix(std::string_view(".desktop").size());
    if (!isApplicationId(id))
        return name;
    const std::string_view last = id.substr(id.rfind('.') + 1);
    const bool gnome = asciiLower(id).starts_with("org.gnome.");
    return (gnome ? "GNOME " : "") + inWords(last);
}

bool isNocturo(std::string_view who) {
    // Compares the holder's own text, since `displayName` may reduce an id to its last part.
    const std::string name = asciiLower(trimmed(who));
    return name == "nocturo" || name == asciiLower(NOCTURO_BUNDLE_ID);
}

OtherHold make(std::string_view who, std::string_view why, std::string_view what) {
    OtherHold hold{.who = displayName(who),
                   .why = trimmed(cleanName(why, OtherHold::maximumLength)),
                   .what = cleanName(what, OtherHold::maximumLength)};
    // Only now can a reason of nothing but spaces be seen as empty.
    if (hold.why->empty())
        hold.why.reset();
    return hold;
}

std::vector<OtherHold> merged(const std::vector<OtherHold>& holds) {
    std::vector<OtherHold> result;
    for (const OtherHold& hold : holds) {
        bool known = false;
        for (OtherHold& kept : result) {
            // Names match whatever their ASCII case, reasons only exactly; two missing reasons are
            // equal.
            if (asciiLower(kept.who) == asciiLower(hold.who) && kept.why == hold.why) {
                addWhat(kept.what, hold.what);
                known = true;
                break;
            }
        }
        // A full list drops new entries, but later holds still join the ones it kept.
        if (!known && result.size() < AppState::maximumOtherHolds)
            result.push_back(hold);
    }
    return result;
}

}  // namespace noxa::OtherHolds
