// Other programs' holds that a test sets, answered at once or when the test says, and how often
// they were read.
//
//   FakeOtherHolds others;
//   others.holds = {noxa::OtherHolds::make("Firefox", "Playing video", "sleep")};
//   others.answerAtOnce = false;   // readings wait for answer()
#pragma once

#include <utility>
#include <vector>

#include "engine/platform/OtherHoldsReader.h"

namespace nocturo {

class FakeOtherHolds final : public OtherHoldsReader {
public:
    void read(Done done) override {
        ++reads;
        if (answerAtOnce)
            done(holds);
        else
            m_pending.push_back(std::move(done));
    }

    // Answers the readings that wait, with `holds` as they are now.
    void answer() {
        std::vector<Done> pending = std::move(m_pending);
        m_pending.clear();
        for (Done& done : pending) done(holds);
    }
    [[nodiscard]] std::size_t waiting() const { return m_pending.size(); }

    std::vector<noxa::OtherHold> holds;
    bool answerAtOnce = true;
    int reads = 0;

private:
    std::vector<Done> m_pending;
};

}  // namespace nocturo
