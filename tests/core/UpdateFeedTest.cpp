/*
 * Pins down where updates are looked for and which version texts count, using tables of literal
 * input and no network. The functions tested follow one another: a base URL is chosen from the
 * environment, the feed and archive URLs are built under it, a version is taken from the feed's
 * JSON, and one version is compared with another. Unusable input leads to the default host, an
 * empty optional or the number 0, and not to an exception.
 */
#include "core/UpdateFeed.h"

#include <gtest/gtest.h>

namespace noxa {
namespace {

using UpdateFeed::Environment;

TEST(UpdateFeedTest, BuildSettingsAreUsable) {
    const Url host = UpdateFeed::defaultHost();
    EXPECT_EQ(host.scheme, "https");
    EXPECT_FALSE(host.host.empty());
    EXPECT_EQ(UpdateFeed::teamIdentifier().size(), 10u);
    // The requirement has to carry the same team identifier as the function beside it, so a change
    // to one alone fails here.
    EXPECT_EQ(
        UpdateFeed::signingRequirement(),
        (SigningRequirement{"app.nocturo.Nocturo", std::string(UpdateFeed::teamIdentifier())}));
    EXPECT_STREQ(UpdateFeed::archiveName, "Nocturo.zip");
}

// The whole parsed host decides, not how the text begins: a host that merely starts with the
// loopback address, or a localhost placed before an @, leads to the default. So do the IPv6
// loopback and LOCALHOST in capitals. The scheme is compared without regard to case and comes back
// in lower case.
TEST(UpdateFeedTest, HostTakesHttpsAnywhereAndAnySchemeOnlyOnThisMachine) {
    const std::string fallback = UpdateFeed::defaultHost().text();
    struct Case {
        std::optional<std::string> value;  // NOCTURO_UPDATES_URL; none when unset
        std::string host;                  // the chosen base URL
    };
    const Case cases[] = {
        {std::nullopt, fallback},
        {"https://mirror.example.org/nocturo/", "https://mirror.example.org/nocturo/"},
        {"HTTPS://mirror.example.org", "https://mirror.example.org"},
        {"http://127.0.0.1:8731/", "http://127.0.0.1:8731/"},
        {"http://localhost:8731/updates", "http://localhost:8731/updates"},
        {"ftp://localhost/", "ftp://localhost/"},
        {"http://mirror.example.org/", fallback},
        {"http://127.0.0.1.example.org/", fallback},
        {"http://localhost@mirror.example.org/", fallback},
        {"http://[::1]:8731/", fallback},
        {"http://LOCALHOST/", fallback},
        {"", fallback},
        {"not a url", fallback},
        {"127.0.0.1:8731", fallback},
        {"https://", fallback},
        {"https://host:port/", fallback},
        {"https://mirror.example.org/a b", fallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        Environment environment{{"HOME", "/home/someone"}};
        // Unset and empty are separate rows, because an absent key and an empty value are
        // different lookups that must both end at the default.
        if (c.value)
            environment.emplace("NOCTURO_UPDATES_URL", *c.value);
        EXPECT_EQ(UpdateFeed::host(environment).text(), c.host);
    }
}

TEST(UpdateFeedTest, FeedAndArchiveSitUnderTheBase) {
    struct Case {
        const char* base;
        const char* feed;
        const char* archive;
    };
    // The three bases end without a slash, with one, and with a query. The file name is joined by
    // exactly one slash and goes in before the query, so channel=beta stays at the end.
    const Case cases[] = {
        {"http://127.0.0.1:8731", "http://127.0.0.1:8731/latest.json",
         "http://127.0.0.1:8731/Nocturo.zip"},
        {"https://u.example/linux/", "https://u.example/linux/latest.json",
         "https://u.example/linux/Nocturo.zip"},
        {"https://u.example/linux?channel=beta", "https://u.example/linux/latest.json?channel=beta",
         "https://u.example/linux/Nocturo.zip?channel=beta"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        const auto base = Url::parse(c.base);
        ASSERT_TRUE(base.has_value());
        EXPECT_EQ(UpdateFeed::feedURL(*base).text(), c.feed);
        EXPECT_EQ(UpdateFeed::archiveURL(*base).text(), c.archive);
    }
}

TEST(UpdateFeedTest, LatestVersionReadsOnlyAPlainVersionText) {
    struct Case {
        std::string body;
        std::optional<std::string> version;
    };
    // One to four groups of digits joined by single dots make a version, and the whole text must
    // match, so a trailing space spoils it. The body must be an object with a string under the
    // lower-case key; the JSON number 1.5 is not converted, and broken JSON gives no version.
    const Case cases[] = {
        {R"({"version": "1.5"})", "1.5"},
        {R"({"version": "2.0.11", "notes": "Faster."})", "2.0.11"},
        {R"({"version": "1.2.3.4"})", "1.2.3.4"},
        {R"({"version": "1.2.3.4.5"})", std::nullopt},
        {R"({"version": "v1.5"})", std::nullopt},
        {R"({"version": "1.5 "})", std::nullopt},
        {R"({"version": " 1.5"})", std::nullopt},
        {R"({"version": "1..5"})", std::nullopt},
        {R"({"version": "1.5."})", std::nullopt},
        {R"({"version": ".1"})", std::nullopt},
        {R"({"version": ""})", std::nullopt},
        {R"({"version": 1.5})", std::nullopt},
        {R"({"version": null})", std::nullopt},
        {R"({"Version": "1.5"})", std::nullopt},
        {R"(["1.5"])", std::nullopt},
        {R"("1.5")", std::nullopt},
        {"{\"version\": \"1.5\"", std::nullopt},
        {"", std::nullopt},
        // Any Unicode decimal digit counts as a digit, as in the platform's patterns.
        {"{\"version\": \"\xD9\xA1.\xD9\xA2\"}", "\xD9\xA1.\xD9\xA2"},
        {"{\"version\": \"1.\xC2\xB2\"}", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(UpdateFeed::latestVersion(c.body), c.version);
    }
}

TEST(UpdateFeedTest, IsPlainVersionRefusesBrokenText) {
    EXPECT_TRUE(UpdateFeed::isPlainVersion("0"));
    EXPECT_TRUE(UpdateFeed::isPlainVersion("10.0.0.1"));
    EXPECT_FALSE(UpdateFeed::isPlainVersion("1.2-beta"));
    // Some pattern engines let an end anchor match before a final newline, which would let this
    // text through.
    EXPECT_FALSE(UpdateFeed::isPlainVersion("1\n"));
    // The length of 2 is needed: a view made from the bare literal would stop at the null byte and
    // hold just "1", which is a plain version.
    EXPECT_FALSE(UpdateFeed::isPlainVersion(std::string_view("1\0", 2)));
    EXPECT_FALSE(UpdateFeed::isPlainVersion("1.\xFF"));
}

TEST(UpdateFeedTest, IsVersionComparesNumberByNumber) {
    struct Case {
        const char* candidate;
        const char* reference;
        bool newer;
    };
    // Pieces are compared as integers from the left and absent ones count as 0, so 1.10 beats 1.9
    // while 2 and 2.0.0 are equal, and equal is not newer. Dropping empty pieces matters for 1..2:
    // it reads as 1.2 and beats 1.1, where 1.0.2 would not.
    const Case cases[] = {
        {"1.10", "1.9", true},
        {"1.9", "1.10", false},
        {"2", "2.0.0", false},
        {"2.0.0", "2", false},
        {"1.2.1", "1.2", true},
        {"1.5", "1.4.9", true},
        {"1.5", "1.5.0", false},
        {"1.0", "1.2-beta", false},  // 1.2-beta reads as 1.0
        {"1.0.1", "1.2-beta", true},
        {"1.2", "1.2-beta", true},
        {"1..2", "1.1", true},  // empty pieces are dropped
        {"+2", "1", true},
        {"-1", "0", false},
        {"+-2", "1", false},                   // not a number: 0
        {"99999999999999999999", "1", false},  // overflows: 0
        {"0.1", "", true},
        {"", "0", false},
        {"\xD9\xA2", "1", false},  // a plain version, but not a number here: 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.candidate) + " vs " + c.reference);
        EXPECT_EQ(UpdateFeed::isVersion(c.candidate, c.reference), c.newer);
    }
}

}  // namespace
}  // namespace noxa
