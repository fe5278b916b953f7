/*
 * Checks the manifest of a bundle's files through its stored JSON form and through its rule for
 * symlinks. A manifest built in memory goes through encode() and back through decode(), which must
 * give an equal value. Hand-written JSON then goes to decode() alone, where text that breaks the
 * format must give an empty optional. The last table calls isConfinedLink() directly with pairs of
 * link path and target. The tests share one valid hash and are otherwise independent, so their
 * order doesn't matter.
 */
#include "core/BundleManifest.h"

#include <gtest/gtest.h>

namespace noxa {
namespace {

// 64 lowercase hex digits, the form decode() takes. The same length in capitals, or one digit
// fewer, is refused below.
const std::string kHash(64, 'a');

// Holds both kinds of entry, so a round trip covers hashes and link targets alike.
BundleManifest sample() {
    BundleManifest manifest;
    manifest.identifier = "app.nocturo.Nocturo";
    manifest.team = "NOCTURODEV";
    manifest.files = {{"Info.plist", BundleManifest::Entry::file(kHash)},
                      {"MacOS/Nocturo", BundleManifest::Entry::file(std::string(64, '0'))},
                      {"Resources/current", BundleManifest::Entry::symlink("../MacOS/Nocturo")}};
    return manifest;
}

TEST(BundleManifestTest, StoredFormReadsBack) {
    const BundleManifest manifest = sample();
    const std::string bytes = manifest.encode();
    // Pins the stored bytes as well as the value: no spaces, and "files" ahead of the other keys.
    // The 30 characters end inside the key "sha256".
    EXPECT_EQ(bytes.substr(0, 30), R"({"files":{"Info.plist":{"sha25)");
    EXPECT_EQ(BundleManifest::decode(bytes), manifest);
}

TEST(BundleManifestTest, DecodeIsStrict) {
    const std::string hash = "\"" + kHash + "\"";
    // Keeps identifier and team valid, so a wrapped case can fail only through its files. The "{}"
    // case shows that the wrapper itself decodes.
    const auto wrap = [](const std::string& files) {
        return R"({"files":)" + files + R"(,"identifier":"app.nocturo.Nocturo","team":"T"})";
    };
    struct Case {
        std::string bytes;
        bool readable;
    };
    const Case cases[] = {
        {wrap("{}"), true},
        {wrap(R"({"a/b":{"sha256":)" + hash + "}}"), true},
        {wrap(R"({"a/b":{"symlink":"../c"}})"), true},
        {wrap(R"({"a":{"symlink":"b/c"}})"), true},
        {R"({"files":{},"identifier":"x"})", false},
        {R"({"files":{},"identifier":"x","team":"T","extra":1})", false},
        {R"({"files":[],"identifier":"x","team":"T"})", false},
        {R"({"files":{},"identifier":1,"team":"T"})", false},
        {wrap(R"({"a":{"sha256":")" + std::string(64, 'A') + "\"}}"), false},
        {wrap(R"({"a":{"sha256":")" + std::string(63, 'a') + "\"}}"), false},
        {wrap(R"({"a":{"sha256":)" + hash + R"(,"symlink":"b"}})"), false},
        {wrap(R"({"a":{}})"), false},
        {wrap(R"({"a":"x"})"), false},
        {wrap(R"({"/a":{"sha256":)" + hash + "}}"), false},
        {wrap(R"({"a//b":{"sha256":)" + hash + "}}"), false},
        {wrap(R"({"a/":{"sha256":)" + hash + "}}"), false},
        {wrap(R"({"./a":{"sha256":)" + hash + "}}"), false},
        {wrap(R"({"a/../b":{"sha256":)" + hash + "}}"), false},
        {wrap(R"({"":{"sha256":)" + hash + "}}"), false},
        {wrap(R"({"_CodeSignature/CodeResources":{"sha256":)" + hash + "}}"), false},
        {wrap(R"({"_CodeSignature/CodeSignature":{"sha256":)" + hash + "}}"), false},
        {wrap(R"({"a":{"symlink":"../b"}})"), false},
        {wrap(R"({"a":{"symlink":"/etc/passwd"}})"), false},
        {"not json", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(BundleManifest::decode(c.bytes).has_value(), c.readable);
    }
}

TEST(BundleManifestTest, LinksStayInsideContents) {
    struct Case {
        const char* path;
        const char* target;
        bool confined;
    };
    // What counts is the depth at each step, not where the target ends up. "a/b/c" starts two
    // directories deep, so "../../x" reaches the top and a third ".." leaves it. "Info" starts at
    // the top, so its first ".." is already refused although the rest leads back into Contents.
    const Case cases[] = {
        {"Resources/current", "v1", true},
        {"Resources/current", "v1/icons", true},
        {"Resources/nocturo", "../MacOS/Nocturo", true},
        {"Resources/up", "..", true},  // Contents itself
        {"a/b/c", "../../x", true},
        {"a/b/c", "../../../x", false},
        {"Info", "../Nocturo.app/Contents/Info.plist", false},
        {"Resources/x", "v1/../../..", false},  // ".." after a name
        {"Resources/x", "./v1", false},
        {"Resources/x", "v1/", false},
        {"Resources/x", "/usr/bin/sh", false},
        {"Resources/x", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " -> " + c.target);
        EXPECT_EQ(BundleManifest::isConfinedLink(c.path, c.target), c.confined);
    }
}

}  // namespace
}  // namespace noxa
