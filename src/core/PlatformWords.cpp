/*
 * Holds two read-only tables of text, one for a Linux desktop and one for macOS, and hands out
 * references to them. `thisBuild` settles on one table at compile time, while `linuxDesktop` and
 * `macOS` name a table outright on whichever platform the code is built for. Short fields are
 * pieces for callers to set into sentences, long ones are whole texts, and the skill and the
 * instructions block come in two halves with the helper's path to go between. Nothing here joins
 * or checks a text, and the tables share no constants, so wording common to both has to be edited
 * twice.
 */
#include "core/PlatformWords.h"

namespace noxa {
namespace {

// XDG autostart needs no approval, and the tool that holds the computer awake from a shell is
// systemd-inhibit.
constexpr PlatformWords kLinuxDesktop{
    .machine = "computer",
    .machineAtStart = "Computer",
    .machineInTitle = "the computer",
    .systemMode = "Computer only",
    .screenMode = "Computer + screen",
    .panel = "the panel",
    .updateHint = "Open Nocturo's panel and click Update.",
    .moveAdvice = "Move Nocturo to a folder without them, then try again.",
    .loginItemApproval = std::nullopt,
    .usage = R"txt(noxa: keep this computer awake while agents work (talks to Nocturo.app)

Usage:
  noxa on [TIME] [--screen]   Start, or extend if already on. No TIME = 2h.
  noxa off                    Stop everything.
  noxa status [--json]        Show what Nocturo is doing.
  noxa agents                 Show which agents are connected.
  noxa connect [AGENT…]       Connect agents (all installed ones if none named).
  noxa disconnect [AGENT…]    Disconnect agents.
  noxa instructions           Print the text to give any other agent.
  noxa update                 Install a newer Nocturo, if there is one.
  noxa version
  noxa help

AGENT: claude-code, codex, cursor, claude-app

TIME examples: 10h, 90m, 1h30m, 6pm, 18:30, until 6pm, forever
  A bare number needs a unit (10h, not 10).

Modes:
  Computer only      (default) Your agents keep working, even in the
                     browser. Your screen turns off and locks as usual.
  Computer + screen  (--screen) For agents that record or control your
                     screen. Your screen stays unlocked, so anyone can
                     use your computer. 4h at most from here. Start it
                     while you're at the computer.

Agents can only extend a session, never shorten it, so several can use
noxa at once. `noxa off` stops it for everyone.

Exit codes: 0 done · 1 app not running or not answering · 2 bad input ·
            3 blocked by a sandbox ·
            4 screen already locked (computer still kept awake) ·
            5 couldn't update)txt",
    .skillBeforePath = R"txt(---
name: nocturo
description: Keep this computer awake with the Nocturo app. Use this instead of `systemd-inhibit` whenever the user asks to keep the computer awake, stop it sleeping, or keep it on, for example "keep my computer awake for 4 hours", "don't let my laptop sleep", "stay awake till 6pm", "keep it on while you work", or on your own before work you expect to take more than about 10 minutes (long builds, test runs, migrations, recordings, overnight tasks). Also use it to check or stop keep-awake.
---

# Keep the computer awake with Nocturo

If you have Nocturo's `keep_mac_awake` tool, use it. Otherwise use the
`noxa` command (full path: `)txt",
    .skillAfterPath = R"txt(`).

| Command | What it does |
|---|---|
| `noxa on 10h` | **Computer only.** Keeps the computer awake for 10 hours so agents keep working. The screen turns off and locks as usual. Terminals, builds, dev servers, and browser automation keep running behind the lock screen. |
| `noxa on 2h --screen` | **Computer + screen.** For recording or controlling the screen. The screen stays on and unlocked (4h at most). |
| `noxa status` | What it's doing, and whether closing the lid would sleep the computer. |
| `noxa off` | Stops it for everyone. |

TIME can be `10h`, `90m`, `1h30m`, `6pm`, `until 6pm`, or `forever`. Write
`10h`, not `10`. With no TIME it runs for 2 hours.

## Rules

1.  Use Nocturo, not `systemd-inhibit`. `systemd-inhibit` keeps the
    computer awake only while the command it runs is running, and it
    keeps the screen neither on nor unlocked; Nocturo's screen mode does.
2.  Use the user's time. If they gave none, estimate how long the work
    will take, add some margin, and say what you picked ("This takes
    about 20 minutes, so Nocturo keeps your computer awake until
    2:25 PM."). Do this on your own before any work you expect to take
    more than about 10 minutes.
3.  It only extends. "You're all set. Your computer already stays
    awake…" means the request is already covered.
4.  Don't stop it unless the user asks. Another agent may rely on it.
5.  Keep the screen on only to record or control the screen. Ask before
    starting, while the user is at the computer, and say the screen
    won't lock.
6.  If the user is leaving or closing the laptop, pass on the lid line from
    `noxa status`: a closed lid sleeps the computer unless power and a
    display are connected.
7.  Pass the one-line result on to the user.

Exit codes: 0 done · 1 Nocturo isn't running (ask the user to open it)
· 2 bad input · 3 blocked by your sandbox · 4 screen already locked.
)txt",
    .instructionsBeforePath = R"txt(<!-- nocturo:start -->
## Keeping this computer awake (Nocturo)
Use Nocturo to keep the computer awake: call its `keep_mac_awake` tool if
you have it, otherwise run `noxa on 4h` (or `")txt",
    .instructionsAfterPath = R"txt(" on 4h` if
`noxa` isn't found). Use it when the user asks (for example "keep my
computer awake for 4 hours"), and on your own before work you expect to
take more than about 10 minutes, like long builds, test runs, migrations,
or recordings: ask for about that long plus some margin, and tell the
user in one line that Nocturo keeps the computer awake until then. Don't
use `systemd-inhibit`: it keeps the computer awake only while the command
it runs is running, and it keeps the screen neither on nor unlocked. Keep
the screen on only to record or control the screen, and say it won't
lock. Don't stop it unless the user asks.
<!-- nocturo:end -->
)txt",
    .mcpInstructions =
        R"txt(Nocturo keeps this computer awake so long-running agent work continues. Use keep_mac_awake whenever the user asks to keep the computer awake or stop it sleeping, instead of running systemd-inhibit, and on your own before work you expect to take more than about 10 minutes: ask for about that long plus some margin, and tell the user. It only extends an existing session, never shortens it. Don't call stop_keeping_awake unless the user asks.)txt",
    .keepAwakeTool =
        R"txt(Keep this computer awake so long-running work continues, using the Nocturo app. Use this whenever the user asks to keep the computer awake, stop it sleeping, or keep it on (for example "keep my computer awake for 4 hours"), and use it instead of systemd-inhibit. Also call it on your own before work you expect to take more than about 10 minutes (long builds, test runs, migrations, recordings), for about that long plus some margin, and tell the user. The screen still turns off and locks as usual unless keep_screen_on is true. It only extends an existing session, never shortens it. Returns one sentence to pass on to the user.)txt",
    .screenField =
        R"txt(Also keep the screen on and unlocked, so anyone can use the computer. Only for recording or controlling the screen. At most 4h, and the screen must not already be locked.)txt",
    .stopTool =
        R"txt(Stop keeping the computer awake, for every agent. Only call this when the user asks: another agent may rely on it, and the timer ends it anyway.)txt",
    .statusTool =
        R"txt(Report whether Nocturo is keeping the computer awake, until when, which agent set it, and whether closing the laptop lid would put the computer to sleep.)txt",
};

// The texts the product was first written in.
constexpr PlatformWords kMacOS{
    .machine = "Mac",
    .machineAtStart = "Mac",
    .machineInTitle = "Mac",
    .systemMode = "Mac only",
    .screenMode = "Mac + screen",
    .panel = "the menu bar",
    .updateHint = "Open Nocturo from the menu bar and click Update.",
    .moveAdvice = "Move the app to Applications, then try again.",
    .loginItemApproval = "Approve Nocturo in System Settings → General → Login Items.",
    .usage = R"txt(noxa: keep this Mac awake while agents work (talks to Nocturo.app)

Usage:
  noxa on [TIME] [--screen]   Start, or extend if already on. No TIME = 2h.
  noxa off                    Stop everything.
  noxa status [--json]        Show what Nocturo is doing.
  noxa agents                 Show which agents are connected.
  noxa connect [AGENT…]       Connect agents (all installed ones if none named).
  noxa disconnect [AGENT…]    Disconnect agents.
  noxa instructions           Print the text to give any other agent.
  noxa update                 Install a newer Nocturo, if there is one.
  noxa version
  noxa help

AGENT: claude-code, codex, cursor, claude-app

TIME examples: 10h, 90m, 1h30m, 6pm, 18:30, until 6pm, forever
  A bare number needs a unit (10h, not 10).

Modes:
  Mac only      (default) Your agents keep working, even in the
                browser. Your screen turns off and locks as usual.
  Mac + screen  (--screen) For agents that record or control your
                screen. Your screen stays unlocked, so anyone can use
                your Mac. 4h at most from here. Start it while you're
                at the Mac.

Agents can only extend a session, never shorten it, so several can use
noxa at once. `noxa off` stops it for everyone.

Exit codes: 0 done · 1 app not running or not answering · 2 bad input ·
            3 blocked by a sandbox · 4 screen already locked (Mac still kept awake) ·
            5 couldn't update)txt",
    .skillBeforePath = R"txt(---
name: nocturo
description: Keep this Mac awake with the Nocturo app. Use this instead of `caffeinate` whenever the user asks to keep the Mac awake, stop it sleeping, or keep it on, for example "keep mac awake for 4 hours", "don't let my laptop sleep", "stay awake till 6pm", "keep it on while you work", or on your own before work you expect to take more than about 10 minutes (long builds, test runs, migrations, recordings, overnight tasks). Also use it to check or stop keep-awake.
---

# Keep the Mac awake with Nocturo

If you have Nocturo's `keep_mac_awake` tool, use it. Otherwise use the
`noxa` command (full path: `)txt",
    .skillAfterPath = R"txt(`).

| Command | What it does |
|---|---|
| `noxa on 10h` | **Mac only.** Keeps the Mac awake for 10 hours so agents keep working. The screen turns off and locks as usual. Terminals, builds, dev servers, and browser automation keep running behind the lock screen. |
| `noxa on 2h --screen` | **Mac + screen.** For recording or controlling the screen. The screen stays on and unlocked (4h at most). |
| `noxa status` | What it's doing, and whether closing the lid would sleep the Mac. |
| `noxa off` | Stops it for everyone. |

TIME can be `10h`, `90m`, `1h30m`, `6pm`, `until 6pm`, or `forever`. Write
`10h`, not `10`. With no TIME it runs for 2 hours.

## Rules

1.  Use Nocturo, not `caffeinate`. `caffeinate` stops when your
    command ends, and `caffeinate -d` keeps the screen unlocked.
2.  Use the user's time. If they gave none, estimate how long the work
    will take, add some margin, and say what you picked ("This takes
    about 20 minutes, so Nocturo keeps your Mac awake until 2:25 PM.").
    Do this on your own before any work you expect to take more than
    about 10 minutes.
3.  It only extends. "You're all set. Your Mac already stays awake…"
    means the request is already covered.
4.  Don't stop it unless the user asks. Another agent may rely on it.
5.  Keep the screen on only to record or control the screen. Ask before
    starting, while the user is at the Mac, and say the screen won't lock.
6.  If the user is leaving or closing the laptop, pass on the lid line from
    `noxa status`: a closed lid sleeps the Mac unless power and a display
    are connected.
7.  Pass the one-line result on to the user.

Exit codes: 0 done · 1 Nocturo isn't running (ask the user to open it)
· 2 bad input · 3 blocked by your sandbox · 4 screen already locked.
)txt",
    .instructionsBeforePath = R"txt(<!-- nocturo:start -->
## Keeping this Mac awake (Nocturo)
Use Nocturo to keep the Mac awake: call its `keep_mac_awake` tool if you
have it, otherwise run `noxa on 4h` (or `")txt",
    .instructionsAfterPath = R"txt(" on 4h` if
`noxa` isn't found). Use it when the user asks (for example "keep mac
awake for 4 hours"), and on your own before work you expect to take more
than about 10 minutes, like long builds, test runs, migrations, or
recordings: ask for about that long plus some margin, and tell the user in
one line that Nocturo keeps the Mac awake until then. Don't use
`caffeinate`: it stops when your command ends, and `caffeinate -d` keeps
the screen unlocked. Keep the screen on only to record or control the
screen, and say it won't lock. Don't stop it unless the user asks.
<!-- nocturo:end -->
)txt",
    .mcpInstructions =
        R"txt(Nocturo keeps this Mac awake so long-running agent work continues. Use keep_mac_awake whenever the user asks to keep the Mac awake or stop it sleeping, instead of running caffeinate, and on your own before work you expect to take more than about 10 minutes: ask for about that long plus some margin, and tell the user. It only extends an existing session, never shortens it. Don't call stop_keeping_awake unless the user asks.)txt",
    .keepAwakeTool =
        R"txt(Keep this Mac awake so long-running work continues, using the Nocturo app. Use this whenever the user asks to keep the Mac awake, stop it sleeping, or keep it on (for example "keep mac awake for 4 hours"), and use it instead of caffeinate. Also call it on your own before work you expect to take more than about 10 minutes (long builds, test runs, migrations, recordings), for about that long plus some margin, and tell the user. The screen still turns off and locks as usual unless keep_screen_on is true. It only extends an existing session, never shortens it. Returns one sentence to pass on to the user.)txt",
    .screenField =
        R"txt(Also keep the screen on and unlocked, so anyone can use the Mac. Only for recording or controlling the screen. At most 4h, and the screen must not already be locked.)txt",
    .stopTool =
        R"txt(Stop keeping the Mac awake, for every agent. Only call this when the user asks: another agent may rely on it, and the timer ends it anyway.)txt",
    .statusTool =
        R"txt(Report whether Nocturo is keeping the Mac awake, until when, which agent set it, and whether closing the laptop lid would put the Mac to sleep.)txt",
};

}  // namespace

// The table is a `constexpr` object at namespace scope, so it is ready before any dynamic
// initialisation and lasts as long as the program. A caller may keep the reference, and the
// `string_view` fields too, as they point at string literals. Some words bring their own article,
// which a sentence must not add again: "Keep " + `machineInTitle` + " awake" gives "Keep the
// computer awake" from this table and "Keep Mac awake" from the other. `loginItemApproval` is
// `nullopt` here, so it has to be tested before it is read.
const PlatformWords& PlatformWords::linuxDesktop() {
    // The names in `systemMode` and `screenMode` are typed out again in `usage` and
    // `skillAfterPath`, so renaming a mode means changing all of them. The help is aligned by
    // hand: two spaces, the 17 characters of "Computer + screen" and two more spaces make 21,
    // which is why the lines that continue a mode's description start with 21 spaces. The default
    // of 2 hours and the 4h limit of the screen mode are plain text as well, repeated in the
    // usage, the skill and, for the limit, `screenField`; a changed limit in the program would not
    // reach them.
    return kLinuxDesktop;
}

// This table fills the same fields as the Linux one, and `loginItemApproval` has a text here. Both
// are written with designated initialisers, which C++ requires in the order the struct declares
// its fields, so moving a field in the struct means moving it in both tables. A `string_view` left
// out of a table still compiles and is simply empty, so a new field needs a value in each, or one
// platform would show a gap in a sentence or give agents a blank description.
const PlatformWords& PlatformWords::macOS() {
    // The mode descriptions start at 16 characters here, because "Mac + screen" has 12 between its
    // two pairs of spaces; lines can't be copied from the other table without setting their
    // indentation again. Not everything that looks like wording may differ between the tables:
    // `keep_mac_awake`, `stop_keeping_awake`, `keep_screen_on` and the `noxa` commands are names
    // that agents are told to use, and both tables spell them alike, "mac" included. The
    // `nocturo:start` and `nocturo:end` marks around the instructions are the same in both too.
    return kMacOS;
}

// The result is the very object that `linuxDesktop` or `macOS` returns, not a copy, and it can't
// change while the program runs. Whichever table it is, the halves are joined with nothing added
// around the path, as the quoting is already in them. The skill's halves end and begin with a
// backtick. The instructions also put double quotes around the path, so "/opt/my apps/noxa" gives
// `"/opt/my apps/noxa" on 4h`, which a shell reads as one command name despite the space. Extra
// quotes or a line break from the caller would spoil the command shown.
const PlatformWords& PlatformWords::thisBuild() {
#if defined(__APPLE__)
    // Compilers for Apple's systems define `__APPLE__` themselves, so no build setting is needed
    // to get here. The macro stands for all of Apple's platforms, not for macOS alone. Only the
    // return statements depend on it: both tables are compiled in every build, so a misspelled
    // field in the macOS table stops a Linux build as well, and the reverse.
    return kMacOS;
#else
    // Reached on every target that doesn't define `__APPLE__`, not just on Linux. Such a build
    // would speak of the panel and of `systemd-inhibit`, so a further platform needs a table of
    // its own and a branch ahead of this one.
    return kLinuxDesktop;
#endif
}

}  // namespace noxa
