// What other programs keep the computer awake with, read from the desktop's services when asked.
//
// Nothing is followed between readings: the list is as fresh as the last reading, which the
// session keeper starts when the panel opens, when a request arrives and with the mailbox's health
// check. A reading never holds up its caller: the answer comes on the main thread once every
// service has answered, or when the backend's short bound has passed.
//
//   reader.read([](std::vector<noxa::OtherHold> holds) { ... });   // Firefox (Playing video)
#pragma once

#include <functional>
#include <vector>

#include "core/Records.h"

namespace nocturo {

class OtherHoldsReader {
public:
    using Done = std::function<void(std::vector<noxa::OtherHold> holds)>;

    virtual ~OtherHoldsReader() = default;
    // Starts a reading; `done` gets the holds of other programs that keep the computer from
    // sleeping or going idle, one per holder and reason (`noxa::OtherHolds::merged`), Nocturo's
    // own left out. A service that is missing or slow adds nothing. `done` may run before `read`
    // returns; it never runs after the reader is gone.
    virtual void read(Done done) = 0;
};

}  // namespace nocturo
