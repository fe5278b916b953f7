// Codex's config.toml as the user may have written it: their own "nocturo" entry in any form
// TOML allows, tables that our section cannot join, text that is not TOML at all, and marker
// lines inside their strings. Whatever connect or disconnect cannot do cleanly, it does not do:
// the file is left byte for byte and the reason is kept for the log.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/AgentConnector.h"
#include "core/AgentTexts.h"
#include "core/TomlDocument.h"
#include "tests/core/AgentTestHome.h"

namespace noxa {
namespace {

using testing::AgentTestHome;

const std::string helper = "/Applications/Nocturo.app/Contents/Helpers/noxa";
// Relative to the test home: `home.write`, `home.contents` and `home.exists` take it as it stands,
// while `home / config` gives the full path that errors name.
const std::string config = ".codex/config.toml";

// Both calls succeed without doing anything. Connect sees that the name is taken and does not
// report that as an error, status stays notConnected because the entry is not ours, and disconnect
// finds nothing to remove. A fresh home for each form keeps a backup or section from one case out
// of the next.
TEST(CodexSettingsTest, TheUsersOwnEntryInAnyFormIsLeftAlone) {
    // Ten spellings that all define something under mcp_servers, nocturo. A search for the plain
    // header `[mcp_servers.nocturo]` would find just two of them, the first and the last, so the
    // entry has to be looked up in the parsed document. The last one even runs our helper, but
    // without our marker lines it still counts as the user's.
    const std::vector<std::pair<const char*, std::string>> forms = {
        {"table", "[mcp_servers.nocturo]\ncommand = \"/mine\"\n"},
        {"quoted key", "[mcp_servers.\"nocturo\"]\ncommand = \"/mine\"\n"},
        {"literal key", "[mcp_servers.'nocturo']\ncommand = \"/mine\"\n"},
        {"spaces in the header", "[ mcp_servers . nocturo ]\ncommand = \"/mine\"\n"},
        {"inline table under [mcp_servers]",
         "[mcp_servers]\nother = { command = \"o\" }\nnocturo = { command = \"/mine\" }\n"},
        {"dotted keys at the top", "mcp_servers.nocturo.command = \"/mine\"\n"},
        {"dotted keys under [mcp_servers]", "[mcp_servers]\nnocturo.command = \"/mine\"\n"},
        {"top-level inline table", "mcp_servers = { nocturo = { command = \"/mine\" } }\n"},
        {"only a sub-table", "[mcp_servers.nocturo.env]\nKEY = \"v\"\n"},
        {"this very helper", "[mcp_servers.nocturo]\ncommand = \"" + helper + "\"\n"},
    };
    for (const auto& [name, own] : forms) {
        SCOPED_TRACE(name);
        AgentTestHome home;
        home.write(config, own);
        const AgentConnector connector = home.connector(helper);
        ASSERT_TRUE(connector.connect(Agent::codex));
        EXPECT_EQ(home.contents(config), own);
        // A backup is made when the file is about to change. Here it does not, so a copy would be
        // a sign that connect wrote something.
        EXPECT_FALSE(home.exists(config + ".before-nocturo"));
        EXPECT_EQ(connector.status(Agent::codex), AgentStatus::notConnected);
        ASSERT_TRUE(connector.disconnect(Agent::codex));
        EXPECT_EQ(home.contents(config), own);
    }
}

// Connect has to work on a file that does not parse here. It takes our marked section out, sees
// that what is left holds the user's own entry, and then adds nothing back.
TEST(CodexSettingsTest, AnOldSectionBesideTheUsersEntryIsTakenOut) {
    // What an earlier connect wrote beside an entry it did not recognise: a file Codex refuses.
    const std::string own = "[mcp_servers.\"nocturo\"]\ncommand = \"/mine\"\n";
    // `own` already ends its line, so the extra "\n" makes the blank line that connect puts before
    // its section. That blank line must go with the section, or the result would differ from `own`
    // by one byte.
    const std::string twice = own + "\n" + AgentConnector::tomlSection(helper);
    // Checks the premise: the quoted and the bare key are the same name, and TOML forbids defining
    // a table twice. If this text parsed, the test would no longer cover the broken file.
    ASSERT_FALSE(TomlDocument::parse(twice));
    AgentTestHome home;
    home.write(config, twice);
    const AgentConnector connector = home.connector(helper);
    ASSERT_TRUE(connector.connect(Agent::codex));
    EXPECT_EQ(home.contents(config), own);
    // The backup keeps the file as connect found it, both entries included, not the repaired text.
    EXPECT_EQ(home.contents(config + ".before-nocturo"), twice);
    ASSERT_TRUE(TomlDocument::parse(*home.contents(config)));
}

// Each of these files is valid on its own, so checking the user's text is not enough: the text
// with our section added must be parsed, and the server looked up in it, before anything goes to
// disk.
TEST(CodexSettingsTest, SectionsThatWouldNotParseAreNotWritten) {
    // The reason goes on with the position the parser reports. The test leaves that part open and
    // compares just the beginning.
    const std::string invalid = "with Nocturo's table it would not be valid TOML: line ";
    struct Case {
        const char* name;
        std::string before;
        std::string reason;  // how the reason begins
    };
    // An inline table is closed once written, and 5 is no table at all, so a later
    // `[mcp_servers.nocturo]` header is an error in both cases. After `[[mcp_servers]]` the same
    // header parses, which is why the third case needs the lookup of the server and has a reason
    // of its own.
    const std::vector<Case> cases = {
        {"top-level inline table of other servers",
         "mcp_servers = { other = { command = \"o\" } }\n", invalid},
        {"servers that are not a table", "mcp_servers = 5\n", invalid},
        // Valid, but the table joins the array's last element instead of registering a server.
        {"an array of tables", "[[mcp_servers]]\nname = \"o\"\n",
         "with Nocturo's table it would not register " + helper},
    };
    for (const auto& [name, before, reason] : cases) {
        SCOPED_TRACE(name);
        AgentTestHome home;
        home.write(config, before);
        // Written beforehand so that the last check can show connect did not go on to the
        // instructions after config.toml failed.
        home.write(".codex/AGENTS.md", "rules\n");
        const AgentConnector connector = home.connector(helper);
        const ConnectStatus done = connector.connect(Agent::codex);
        ASSERT_FALSE(done);
        // The expected error is built from the path alone and still compares equal, so this check
        // says nothing about the reason. The reason is not part of the message either and is
        // compared separately below.
        EXPECT_EQ(done.error(), ConnectError::writeFailed(home / config));
        EXPECT_EQ(done.error().message(), "Couldn't write " + (home / config) + ".");
        // A reason shorter than the expected beginning makes `substr` return all of it, so the
        // comparison fails instead of throwing.
        EXPECT_EQ(done.error().reason().substr(0, reason.size()), reason);
        EXPECT_EQ(home.contents(config), before);
        EXPECT_FALSE(home.exists(config + ".before-nocturo"));
        // Connect stops there: the instructions would teach a tool Codex does not have.
        EXPECT_EQ(home.contents(".codex/AGENTS.md"), "rules\n");
    }
}

// Connect must refuse every one of these files. Disconnect refuses just when it has a section of
// ours to take out, since it will not edit a file it cannot parse; with nothing to take out it
// succeeds and leaves the file as it is.
TEST(CodexSettingsTest, TextThatIsNotTOMLIsRefusedUnchanged) {
    struct Case {
        const char* name;
        std::string mine;
        bool holdsOurLines = false;  // our section after it is inside the user's string
    };
    // The third text opens a string that is not closed, so a section placed after it is part of
    // that string and its markers do not count. In the others our section stands outside any
    // string and can still be recognised. The repeated key is fine line by line and wrong just as
    // a whole document.
    const std::vector<Case> cases = {
        {"a bare word", "mine\n"},
        {"invalid UTF-8", "model = \"\xFF\xC0\xAF\"\n"},
        {"an unterminated multi-line string", "p = \"\"\"\nopen\n", true},
        {"a key given twice", "a = 1\na = 2\n"},
    };
    for (const auto& [name, mine, holdsOurLines] : cases) {
        SCOPED_TRACE(name);
        for (const bool connected : {false, true}) {
            SCOPED_TRACE(connected ? "with our section" : "without our section");
            AgentTestHome home;
            const std::string before =
                connected ? mine + "\n" + AgentConnector::tomlSection(helper) : mine;
            home.write(config, before);
            const AgentConnector connector = home.connector(helper);
            // Disconnect runs in the same home after the refused connect. That works because the
            // refusal left the bytes alone, so both calls meet the same file.
            for (const bool connecting : {true, false}) {
                const ConnectStatus done = connecting ? connector.connect(Agent::codex)
                                                      : connector.disconnect(Agent::codex);
                // Four texts, with and without our section, give eight disconnects. Five succeed:
                // the four without a section, and the unterminated string with one. The other
                // three are refused, as are all eight connects.
                if (!connecting && (!connected || holdsOurLines)) {
                    EXPECT_TRUE(done);  // nothing of ours to take out
                    EXPECT_EQ(home.contents(config), before);
                    continue;
                }
                ASSERT_FALSE(done);
                // unreadableSettings means that the file as found does not parse. A file that
                // parses until our section is added gives writeFailed instead, as in
                // SectionsThatWouldNotParseAreNotWritten.
                EXPECT_EQ(done.error(), ConnectError::unreadableSettings(home / config));
                // `rfind` with position 0 can match just at the start, so this asks whether the
                // reason begins with "line ".
                EXPECT_EQ(done.error().reason().rfind("line ", 0), 0u) << done.error().reason();
                EXPECT_EQ(home.contents(config), before);
                EXPECT_FALSE(home.exists(config + ".before-nocturo"));
            }
        }
    }
}

// A full round trip with decoy markers in the file: connect must add its section after them, a
// second connect must find that section and not the decoys, and disconnect must cut out that
// section alone.
TEST(CodexSettingsTest, MarkersInTheUsersTextAreNotOurs) {
    struct Case {
        const char* name;
        std::string file;
        std::string before;
    };
    // In the first two cases the markers fill whole lines, so matching lines is not enough in
    // config.toml: the search has to know that they lie inside a string. In the second case start
    // and end are in different strings, and cutting from one to the other would take the `note`
    // key along. In the prose the markers share their lines with other words, even where they come
    // last.
    const std::vector<Case> cases = {
        {"a multi-line string in config.toml", config,
         "prompt = \"\"\"\n# nocturo:start\nkeep\n# nocturo:end\n\"\"\"\nmodel = \"m\"\n"},
        {"a literal string in config.toml", config,
         "prompt = '''\n# nocturo:start\n'''\nnote = '''\n# nocturo:end\n'''\n"},
        {"one-line strings in config.toml", config,
         "a = \"# nocturo:start\"\nb = \"x\"\nc = \"# nocturo:end\"\n"},
        {"prose in AGENTS.md", ".codex/AGENTS.md",
         "Nocturo fences its block with <!-- nocturo:start --> and <!-- nocturo:end -->.\n"
         "Leave them be.\n"},
        {"prose on separate lines", ".codex/AGENTS.md",
         "The first marker is <!-- nocturo:start -->\nand then\nthe last <!-- nocturo:end -->\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentTestHome home;
        home.write(c.file, c.before);
        const AgentConnector connector = home.connector(helper);
        ASSERT_TRUE(connector.connect(Agent::codex));
        EXPECT_EQ(connector.status(Agent::codex), AgentStatus::connected);
        const std::string connected = home.contents(c.file).value_or("");
        // The user's text comes first, unchanged, and one more "\n" follows it. Each of these
        // texts already ends its line, so that byte is the blank line before our section.
        EXPECT_EQ(connected.substr(0, c.before.size() + 1), c.before + "\n");
        // Connecting again must leave the bytes as they are. If the decoys hid our real section, a
        // second copy would show up here.
        ASSERT_TRUE(connector.connect(Agent::codex));
        EXPECT_EQ(home.contents(c.file), connected);
        ASSERT_TRUE(connector.disconnect(Agent::codex));
        EXPECT_EQ(home.contents(c.file), c.before);
        EXPECT_EQ(connector.status(Agent::codex), AgentStatus::notConnected);
    }
}

// Connect may have to add a line end before its section, and disconnect must know whether the last
// one was the user's or ours. Both files are tried with the same texts, which are plain prose as
// far as AGENTS.md is concerned.
TEST(CodexSettingsTest, LineEndsComeBackExactly) {
    // Without a final line feed, our first line would run on from the user's last one; after "#
    // the end" it would even become part of that comment. The three line feeds after "m" test the
    // opposite: disconnect must not trim blank lines that were there before.
    const std::vector<std::pair<const char*, std::string>> files = {
        {"CRLF", "model = \"m\"\r\n[tools]\r\nweb = true\r\n"},
        {"CRLF without a final one", "model = \"m\"\r\n[tools]\r\nweb = true"},
        {"no final line feed", "model = \"m\""},
        {"blank lines at the end", "model = \"m\"\n\n\n"},
        {"a comment last", "model = \"m\"\n# the end"},
    };
    for (const auto& [name, before] : files) {
        SCOPED_TRACE(name);
        for (const char* file : {".codex/config.toml", ".codex/AGENTS.md"}) {
            SCOPED_TRACE(file);
            AgentTestHome home;
            home.write(file, before);
            const AgentConnector connector = home.connector(helper);
            ASSERT_TRUE(connector.connect(Agent::codex));
            const std::string connected = home.contents(file).value_or("");
            const bool crlf = before.find("\r\n") != std::string::npos;
            // What we add takes the file's line ends: no bare "\n" in a CRLF file.
            if (crlf) {
                // Visits each "\n" and looks at the byte before it. Index `at - 1` exists because
                // these files begin with "model", so no line feed comes first.
                for (std::size_t at = connected.find('\n'); at != std::string::npos;
                     at = connected.find('\n', at + 1)) {
                    EXPECT_EQ(connected[at - 1], '\r') << "at " << at;
                }
            }
            if (std::string(file) == config) {
                EXPECT_TRUE(TomlDocument::parse(connected));
            }
            // The section must also be recognised when it was written with CRLF, or this call
            // would add it again.
            ASSERT_TRUE(connector.connect(Agent::codex));
            EXPECT_EQ(home.contents(file), connected);
            ASSERT_TRUE(connector.disconnect(Agent::codex));
            EXPECT_EQ(home.contents(file), before);
        }
    }
}

TEST(CodexSettingsTest, TheReaderFindsServersAndSaysWhereItStopped) {
    const Result<TomlDocument, std::string> doc =
        TomlDocument::parse("a = 1\n\n[mcp_servers.nocturo]\ncommand = \"/x\"\n");
    ASSERT_TRUE(doc);
    ASSERT_TRUE(doc->mcpServer("nocturo"));
    EXPECT_EQ(doc->mcpServer("nocturo")->line, 3u);
    EXPECT_EQ(doc->mcpServer("nocturo")->command, "/x");
    EXPECT_FALSE(doc->mcpServer("other"));

    const Result<TomlDocument, std::string> bad = TomlDocument::parse("a = 1\nb = \n");
    ASSERT_FALSE(bad);
    // The value is missing on the second line. The column is left open, as it depends on where the
    // parser gives up.
    EXPECT_EQ(bad.error().rfind("line 2, column ", 0), 0u) << bad.error();
}

TEST(CodexSettingsTest, CharactersTheReaderMishandlesReadBackAsWritten) {
    // Cyrillic, Hiragana and Arabic presentation forms: toml++ 3.3 would otherwise reach
    // undefined behaviour asking whether they are blanks.
    for (const std::string folder : {"\u041F\u0440\u0438\u043B\u043E\u0436\u0435\u043D\u0438\u044F",
                                     "\u3042\u3044\u3046", "\uFEF5\uFB50", "caf\u00E9 \u00A0x"}) {
        SCOPED_TRACE(folder);
        const std::string path = "/home/jo/" + folder + "/Nocturo.app/Contents/Helpers/noxa";
        // Puts the characters in a comment and, through the path, in a string of our section, so
        // the reader meets them in both places.
        const Result<TomlDocument, std::string> doc =
            TomlDocument::parse("# " + folder + "\n" + AgentConnector::tomlSection(path));
        ASSERT_TRUE(doc) << doc.error();
        EXPECT_EQ(doc->mcpServer("nocturo")->command, path);
        // The same characters where TOML allows none are an error, not a crash.
        const Result<TomlDocument, std::string> bad = TomlDocument::parse("a = 1 " + folder + "\n");
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().rfind("line 1, column 7: ", 0), 0u) << bad.error();

        AgentTestHome home;
        // Here the characters are in the user's own value as well as in our path, and connect has
        // to parse both in one document.
        home.write(config, "model = \"" + folder + "\"\n");
        const AgentConnector connector = home.connector(path);
        ASSERT_TRUE(connector.connect(Agent::codex));
        EXPECT_EQ(connector.status(Agent::codex), AgentStatus::connected);
    }
}

TEST(CodexSettingsTest, ControlCharactersAreNotTOMLAnywhere) {
    // Columns count characters, not bytes: in the fourth text the é takes two bytes but one
    // column, so U+007F is at 7 and not 8. The last text needs its length of 7 spelled out,
    // because a string made from the bare literal would end at the NUL.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a = 1\nb = \"x\x16y\"\n", "line 2, column 7: control character U+0016 is not allowed"},
        {"# \x01\n", "line 1, column 3: control character U+0001 is not allowed"},
        {"a = 1\rb = 2\n", "line 1, column 6: control character U+000D is not allowed"},
        {"a = '\u00E9\x7F'\n", "line 1, column 7: control character U+007F is not allowed"},
        {std::string("a = 1\0\n", 7), "line 1, column 6: control character U+0000 is not allowed"},
    };
    for (const auto& [text, error] : cases) {
        SCOPED_TRACE(error);
        const Result<TomlDocument, std::string> doc = TomlDocument::parse(text);
        ASSERT_FALSE(doc);
        EXPECT_EQ(doc.error(), error);
    }
    // The allowed exceptions: a tab, and a carriage return directly before a line feed. A lone
    // carriage return is refused above.
    EXPECT_TRUE(TomlDocument::parse("a = \"\t\"\r\nb = 2\r\n"));
}

}  // namespace
}  // namespace noxa
