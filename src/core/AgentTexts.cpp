#include "AgentTexts.h"

namespace noxa::AgentTexts {
namespace {

// Each text with a path is the part before the path and the part after it.
constexpr std::string_view skillBeforePath = R"txt(---
name: nocturo
description: Keep this Mac awake with the Nocturo app. Use this instead of `caffeinate` whenever the user asks to keep the Mac awake, stop it sleeping, or keep it on, for example "keep mac awake for 4 hours", "don't let my laptop sleep", "stay awake till 6pm", "keep it on while you work", or on your own before work you expect to take more than about 10 minutes (long builds, test runs, migrations, recordings, overnight tasks). Also use it to check or stop keep-awake.
---

# Keep the Mac awake with Nocturo

If you have Nocturo's `keep_mac_awake` tool, use it. Otherwise use the
`noxa` command (full path: `)txt";

constexpr std::string_view skillAfterPath = R"txt(`).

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
)txt";

constexpr std::string_view instructionsBeforePath = R"txt(<!-- nocturo:start -->
## Keeping this Mac awake (Nocturo)
Use Nocturo to keep the Mac awake: call its `keep_mac_awake` tool if you
have it, otherwise run `noxa on 4h` (or `")txt";

constexpr std::string_view instructionsAfterPath = R"txt(" on 4h` if
`noxa` isn't found). Use it when the user asks (for example "keep mac
awake for 4 hours"), and on your own before work you expect to take more
than about 10 minutes, like long builds, test runs, migrations, or
recordings: ask for about that long plus some margin, and tell the user in
one line that Nocturo keeps the Mac awake until then. Don't use
`caffeinate`: it stops when your command ends, and `caffeinate -d` keeps
the screen unlocked. Keep the screen on only to record or control the
screen, and say it won't lock. Don't stop it unless the user asks.
<!-- nocturo:end -->
)txt";

std::string around(std::string_view before, std::string_view middle, std::string_view after) {
    std::string text;
    text.reserve(before.size() + middle.size() + after.size());
    text.append(before).append(middle).append(after);
    return text;
}

}  // namespace

std::string skill(std::string_view helperPath) {
    return around(skillBeforePath, helperPath, skillAfterPath);
}

std::string instructions(std::string_view helperPath) {
    return around(instructionsBeforePath, helperPath, instructionsAfterPath);
}

}  // namespace noxa::AgentTexts
