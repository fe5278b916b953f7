// The waits and intervals the app and the helper keep, in one place.
//
//   const noxa::Timings timings = noxa::Timings::fromEnvironment();
//   Helper helper(Mailbox::live(), Requester::detect, timings);
//
// A release build always keeps the standard values. A build with the tests (NOCTURO_TESTS) also
// reads NOCTURO_TIMINGS, a comma-separated list of `name=seconds` (say
// "freshness=1,changeReply=0.5,health=0.5"), so the end-to-end tests need not wait out the real
// values; a name it does not know, or a value that is not a positive number, is ignored with the
// rest of that entry.
#pragma once

#include <chrono>
#include <string_view>

namespace noxa {

struct Timings {
    using Duration = std::chrono::duration<double>;

    // How long after its issue time the app still takes a request up.
    Duration freshness{15};
    // How long the helper waits for the app's answer to a change it took up.
    Duration changeReply{10};
    // How often the app checks the mailbox's health (and sweeps what helpers left).
    Duration health{30};
    // How long a program an agent's settings are edited with may run before it is killed.
    Duration programLimit{30};
    // How long an update waits for the hold that carries a session across the restart.
    Duration holdWait{5};

    // The standard values.
    static Timings standard() { return {}; }
    // The standard values, with NOCTURO_TIMINGS applied in a build with the tests.
    static Timings fromEnvironment();
    // `text` (the form of NOCTURO_TIMINGS) applied to the standard values.
    static Timings parse(std::string_view text);
};

}  // namespace noxa
