// Other programs' holds that a test sets, and how often they were read.
//
//   FakeOtherHolds others;
//   others.holds = {noxa::OtherHolds::make("Firefox", "Playing video", "sleep")};
#pragma once

#include <vector>

#include "OtherHoldsReader.h"

namespace nocturo {

class FakeOtherHolds final : public OtherHoldsReader {
public:
    std::vector<noxa::OtherHold> read() override {
        ++reads;
        return holds;
    }

    std::vector<noxa::OtherHold> holds;
    int reads = 0;
};

}  // namespace nocturo
