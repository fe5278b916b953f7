// Power holds kept in memory: records every hold with its properties and can refuse a kind.
//
//   FakePowerManager power;
//   power.refuse(HoldKind::display, PowerError::platform(-536870199));
//   power.held();              // the holds not given back, in the order taken
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "engine/Observable.h"
#include "engine/platform/PowerManager.h"

namespace nocturo {

class FakePowerManager final : public PowerManager {
public:
    // The failure a refused hold gets unless the test names another (kIOReturnNotPermitted).
    static PowerError defaultRefusal() { return PowerError::platform(-536870199); }

    struct Hold {
        std::uint32_t id = 0;
        HoldProperties properties;
    };

    noxa::Result<std::uint32_t, PowerError> create(const HoldProperties& properties) override;
    void release(std::uint32_t id) override;
    [[nodiscard]] bool isHeld(std::uint32_t id) const override;
    std::unique_ptr<Subscription> observeHolds(std::function<void()> changed) override;

    // What a backend reports when the services behind a hold go (`lose`) or take it again
    // (`regain`): the hold stays taken but is not in force meanwhile. Tells the observers.
    void lose(std::uint32_t id);
    void regain(std::uint32_t id);

    // Refuses new holds of `kind` with `error` until `allow(kind)`.
    void refuse(HoldKind kind, PowerError error = defaultRefusal());
    void allow(HoldKind kind) { m_refusals.erase(kind); }

    // Holds still taken, in the order they were taken.
    [[nodiscard]] std::vector<Hold> held() const;
    // Holds still taken of one kind.
    [[nodiscard]] std::vector<Hold> held(HoldKind kind) const;
    // Every hold ever taken, in order.
    [[nodiscard]] const std::vector<Hold>& created() const { return m_created; }
    // How often `release` was called with this id (also after it ended).
    [[nodiscard]] int releaseCount(std::uint32_t id) const;
    // Every `release` call, in order.
    [[nodiscard]] const std::vector<std::uint32_t>& releases() const { return m_releases; }

private:
    std::uint32_t m_nextId = 1;
    std::map<HoldKind, PowerError> m_refusals;
    std::map<std::uint32_t, HoldProperties> m_held;
    std::set<std::uint32_t> m_lost;
    Listeners m_observers;
    std::vector<Hold> m_created;
    std::vector<std::uint32_t> m_releases;
};

}  // namespace nocturo
