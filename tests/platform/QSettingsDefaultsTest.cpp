/*
 * Checks that settings of each kind written to a file by one object are read back by another, and
 * that a value that is missing, removed or of the wrong kind reads as absent. The writing object
 * lives in its own block and is gone before a second one opens the same path, so the values have
 * to pass through storage. Each test gets a temporary folder of its own. The default path is
 * checked apart, by changing HOME and XDG_CONFIG_HOME for the whole process and putting them back
 * at the end.
 */
#include "platform/qt/QSettingsDefaults.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tests/platform/TempFolder.h"

namespace nocturo {
namespace {

using List = std::vector<std::string>;

class QSettingsDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_temp.path().empty()); }

    // In a folder that does not exist yet.
    [[nodiscard]] std::string path() const {
        return m_temp.path() + "/config/nocturo/Nocturo.conf";
    }

    TempFolder m_temp;
};

TEST_F(QSettingsDefaultsTest, ValuesSurviveAReopen) {
    // The length is given because the data starts with a zero byte, where a constructor without a
    // length would stop. It counts 3 raw bytes and the 7 characters of {"a":1}, so 10.
    const std::string binary("\0\x01\xff{\"a\":1}", 10);
    {
        QSettingsDefaults defaults(path());
        defaults.setText("lastTimedChoice", "2h");
        defaults.setText("unicode", "Caf\xc3\xa9 \xe2\x86\x92 6 PM");
        defaults.setBoolean("agentsOnboarded", true);
        defaults.setBoolean("off", false);
        defaults.setTextList("connectedAgents", {"claude", "codex"});
        // Lists of one and of no items are the delicate ones: QSettings can store a single item
        // like plain text, and an empty list must come back as a list, not as absent.
        defaults.setTextList("one", {"cursor"});
        defaults.setTextList("none", {});
        defaults.setBytes("updateHandoff", binary);
        defaults.flush();
    }
    ASSERT_TRUE(std::filesystem::exists(path()));

    const QSettingsDefaults defaults(path());
    EXPECT_EQ(defaults.text("lastTimedChoice"), "2h");
    EXPECT_EQ(defaults.text("unicode"), "Caf\xc3\xa9 \xe2\x86\x92 6 PM");
    EXPECT_EQ(defaults.boolean("agentsOnboarded"), true);
    EXPECT_EQ(defaults.boolean("off"), false);
    EXPECT_EQ(defaults.textList("connectedAgents"), (List{"claude", "codex"}));
    EXPECT_EQ(defaults.textList("one"), (List{"cursor"}));
    EXPECT_EQ(defaults.textList("none"), List{});
    EXPECT_EQ(defaults.bytes("updateHandoff"), binary);
}

TEST_F(QSettingsDefaultsTest, MissingRemovedAndMistypedValuesReadAsAbsent) {
    {
        QSettingsDefaults defaults(path());
        defaults.setText("gone", "x");
        defaults.setText("word", "hello");
        defaults.setBytes("blob", "abc");
        defaults.flush();
        // No flush follows, so the removal is left to the end of the object's life, unlike the
        // values above it.
        defaults.remove("gone");
    }
    const QSettingsDefaults defaults(path());
    struct Case {
        const char* label;
        std::function<bool()> absent;
    };
    // With an optional, `!` asks whether there is a value, not whether it is false. So
    // `!defaults.boolean("word")` holds only if "hello" is refused as a boolean; being read as
    // false would fail the row.
    const Case cases[] = {
        {"missing text", [&] { return !defaults.text("missing"); }},
        {"missing boolean", [&] { return !defaults.boolean("missing"); }},
        {"missing list", [&] { return !defaults.textList("missing"); }},
        {"missing bytes", [&] { return !defaults.bytes("missing"); }},
        {"removed", [&] { return !defaults.text("gone"); }},
        {"text read as boolean", [&] { return !defaults.boolean("word"); }},
        {"bytes read as text", [&] { return !defaults.text("blob"); }},
        {"text read as bytes", [&] { return !defaults.bytes("word"); }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.label);
        EXPECT_TRUE(row.absent());
    }
}

TEST(QSettingsDefaultsPathTest, FollowsTheXdgConfigFolder) {
    struct Case {
        const char* label;
        const char* xdgConfigHome;  // nullptr: unset
        const char* expected;
    };
    // A relative XDG_CONFIG_HOME counts as unset, as the XDG rules ask, so "config" gives the same
    // path under HOME as no value at all.
    const Case cases[] = {
        {"XDG_CONFIG_HOME set", "/xdg/config", "/xdg/config/nocturo/Nocturo.conf"},
        {"XDG_CONFIG_HOME unset", nullptr, "/home/someone/.config/nocturo/Nocturo.conf"},
        {"XDG_CONFIG_HOME relative", "config", "/home/someone/.config/nocturo/Nocturo.conf"},
    };
    const char* savedHome = std::getenv("HOME");
    const char* savedXdg = std::getenv("XDG_CONFIG_HOME");
    // Copied into strings because setenv may invalidate the pointers getenv returned. An empty
    // optional records that the variable was not set, so that it is unset again afterwards.
    const std::optional<std::string> home =
        savedHome ? std::optional<std::string>(savedHome) : std::nullopt;
    const std::optional<std::string> xdg =
        savedXdg ? std::optional<std::string>(savedXdg) : std::nullopt;
    ::setenv("HOME", "/home/someone", 1);
    for (const Case& row : cases) {
        SCOPED_TRACE(row.label);
        if (row.xdgConfigHome != nullptr) {
            ::setenv("XDG_CONFIG_HOME", row.xdgConfigHome, 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
        // EXPECT and not ASSERT: a fatal failure would return before the two lines that restore
        // the environment, and later tests in this process would run with a false HOME.
        EXPECT_EQ(QSettingsDefaults::defaultPath(), row.expected);
    }
    home ? ::setenv("HOME", home->c_str(), 1) : ::unsetenv("HOME");
    xdg ? ::setenv("XDG_CONFIG_HOME", xdg->c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace nocturo
