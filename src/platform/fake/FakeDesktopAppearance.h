// Appearance facts that a test sets; each change tells the observers.
//
//   FakeDesktopAppearance appearance;
//   appearance.set({DesktopKind::kde, std::nullopt, true, false});
#pragma once

#include "engine/platform/DesktopAppearance.h"
#include "platform/fake/FakeSubscription.h"

namespace nocturo {

class FakeDesktopAppearance final : public DesktopAppearance {
public:
    [[nodiscard]] AppearanceFacts facts() const override { return m_facts; }
    std::unique_ptr<Subscription> observe(std::function<void()> changed) override {
        return m_changed.subscribe(std::move(changed));
    }

    void set(const AppearanceFacts& facts) {
        m_facts = facts;
        m_changed.fire();
    }

private:
    AppearanceFacts m_facts;
    FakeEvent m_changed;
};

}  // namespace nocturo
