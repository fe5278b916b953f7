// Other programs' holds: the names shown for what holders call themselves, the merging of one
// program's several holds, and the sentence that lists them.
#include "core/OtherHolds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Messages.h"

namespace noxa {
namespace {

// Fills the fields as given, without going through OtherHolds::make, so an expected hold is not
// cleaned by the code it checks. A caller passes just what differs: hold("VLC") has no reason and
// holds "sleep".
OtherHold hold(std::string who, std::optional<std::string> why = std::nullopt,
               std::string what = "sleep") {
    return OtherHold{.who = std::move(who), .why = std::move(why), .what = std::move(what)};
}

TEST(OtherHoldsTest, DisplayNames) {
    const struct {
        const char* who;
        const char* shown;
    } cases[] = {
        {"Firefox", "Firefox"},
        {"firefox", "firefox"},  // a plain name stays as given
        {"org.gnome.Software", "GNOME Software"},
        {"org.gnome.TextEditor", "GNOME Text Editor"},
        {"org.mozilla.firefox", "Firefox"},
        {"org.mozilla.firefox.desktop", "Firefox"},
        {"com.github.IsmaelMartinez.teams_for_linux", "Teams for linux"},
        {"org.videolan.VLC", "VLC"},
        {"GNOME Shell", "GNOME Shell"},
        {"org.gnome", "org.gnome"},              // two parts: not an application id
        {"a..b.c", "a..b.c"},                    // an empty part: not one either
        {"  Steam\t", "Steam"},                  // trimmed
        {"Evil\x1b[2J\nName", "Evil [2J Name"},  // control characters become spaces
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.who);
        EXPECT_EQ(OtherHolds::displayName(c.who), c.shown);
    }
    // Cut after 100 characters, never inside one.
    std::string longName;
    // "é" takes two bytes in UTF-8, so 120 of them are 240 bytes and the first 100 characters end
    // at byte 200. A limit counted in bytes would keep just 50 of them.
    for (int i = 0; i < 120; ++i) longName += "é";
    EXPECT_EQ(OtherHolds::displayName(longName), longName.substr(0, 200));
}

// The name goes through the same conversion as displayName. A reason of blanks has to become
// nullopt and not "", or it would count as a reason of its own.
TEST(OtherHoldsTest, MakeCleansTheReasonAndDropsAnEmptyOne) {
    EXPECT_EQ(OtherHolds::make("Firefox", " Playing video\n", "sleep"),
              hold("Firefox", "Playing video"));
    EXPECT_EQ(OtherHolds::make("org.gnome.Software", "  ", "idle"),
              hold("GNOME Software", std::nullopt, "idle"));
}

// Blanks around the name do not matter, but the whole name has to match: neither a longer name nor
// the first two parts of the id is enough.
TEST(OtherHoldsTest, NocturoItselfIsKnownByEitherOfItsNames) {
    for (const char* who : {"Nocturo", "nocturo", " Nocturo ", "app.nocturo.Nocturo"})
        EXPECT_TRUE(OtherHolds::isNocturo(who)) << who;
    for (const char* who : {"Nocturo Helper", "app.nocturo", "Firefox", ""})
        EXPECT_FALSE(OtherHolds::isNocturo(who)) << who;
}

// Programs match without regard to case and the first spelling stays, so "Firefox" with "idle" and
// "firefox" with "sleep" become one "Firefox" with "idle:sleep". Another reason keeps an entry
// apart, a repeated "sleep" is not listed twice, and the entries keep the order in which they
// first appeared.
TEST(OtherHoldsTest, MergedKeepsOneEntryPerProgramAndReasonWithAllItHolds) {
    EXPECT_EQ(OtherHolds::merged({hold("Firefox", "Playing video", "idle"), hold("GNOME Software"),
                                  hold("firefox", "Playing video", "sleep"),
                                  hold("Firefox", "Playing audio", "sleep"),
                                  hold("GNOME Software", std::nullopt, "sleep")}),
              (std::vector<OtherHold>{hold("Firefox", "Playing video", "idle:sleep"),
                                      hold("GNOME Software"),
                                      hold("Firefox", "Playing audio", "sleep")}));
    // The 40 names all differ, so nothing can merge and the smaller result comes from the limit
    // alone.
    std::vector<OtherHold> many;
    many.reserve(40);
    for (int i = 0; i < 40; ++i) many.push_back(hold("Program " + std::to_string(i)));
    EXPECT_EQ(OtherHolds::merged(many).size(), AppState::maximumOtherHolds);
}

// Three holds are named and the rest counted, so six give "and 3 more". The repeated vlc counts
// three times because the sentence does not merge; that is left to OtherHolds::merged. A name
// ending in a full stop gets no second one.
TEST(OtherHoldsTest, Sentences) {
    const OtherHold firefox = hold("Firefox", "Playing video");
    const OtherHold software = hold("GNOME Software");
    const OtherHold steam = hold("Steam", "Downloading");
    const OtherHold vlc = hold("VLC");
    const struct {
        const char* name;
        std::vector<OtherHold> holds;
        bool nocturoOn;
        const char* text;
    } cases[] = {
        {"none", {}, true, ""},
        {"none while off", {}, false, ""},
        {"one", {firefox}, true, "Also keeping it awake: Firefox (Playing video)."},
        {"one without a reason", {software}, true, "Also keeping it awake: GNOME Software."},
        {"two",
         {firefox, software},
         true,
         "Also keeping it awake: Firefox (Playing video), GNOME Software."},
        {"three",
         {firefox, software, steam},
         true,
         "Also keeping it awake: Firefox (Playing video), GNOME Software, Steam (Downloading)."},
        {"four",
         {firefox, software, steam, vlc},
         true,
         "Also keeping it awake: Firefox (Playing video), GNOME Software, Steam (Downloading) "
         "and 1 more."},
        {"six",
         {firefox, software, steam, vlc, vlc, vlc},
         true,
         "Also keeping it awake: Firefox (Playing video), GNOME Software, Steam (Downloading) "
         "and 3 more."},
        {"while Nocturo is off",
         {firefox, software},
         false,
         "Keeping it awake anyway: Firefox (Playing video), GNOME Software."},
        {"a holder without a name", {hold("")}, true, "Also keeping it awake: an unnamed program."},
        {"a name that ends a sentence",
         {hold("Acme Inc.")},
         true,
         "Also keeping it awake: Acme Inc."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Messages::otherHolds(c.holds, c.nocturoOn), c.text);
    }
}

}  // namespace
}  // namespace noxa
