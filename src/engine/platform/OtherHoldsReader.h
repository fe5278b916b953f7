// What other programs keep the computer awake with, read from the desktop's services when asked.
//
// Nothing is followed between readings: the list is as fresh as the last `read`, which the
// controller makes when the panel opens, when a request arrives and with the mailbox's health
// check.
//
//   std::vector<noxa::OtherHold> holds = reader.read();   // Firefox (Playing video), ...
#pragma once

#include <vector>

#include "Records.h"

namespace nocturo {

class OtherHoldsReader {
public:
    virtual ~OtherHoldsReader() = default;
    // The holds of other programs now that keep the computer from sleeping or going idle, one
    // per holder and reason (`noxa::OtherHolds::merged`), Nocturo's own left out. Blocks for at
    // most the backend's short bound; a service that is missing or slow adds nothing.
    virtual std::vector<noxa::OtherHold> read() = 0;
};

}  // namespace nocturo
