// Listeners of one kind of event for the fakes: each lasts as long as its subscription, and a
// test fires them all.
//
//   FakeEvent wake;
//   auto subscription = wake.subscribe([] { ... });
//   wake.fire();
#pragma once

#include <functional>
#include <memory>

#include "engine/Observable.h"
#include "engine/platform/Subscription.h"

namespace nocturo {

class FakeEvent final {
public:
    [[nodiscard]] std::unique_ptr<Subscription> subscribe(std::function<void()> listener) {
        ++m_count;
        auto inner = m_listeners.add(std::move(listener));
        return std::make_unique<Counted>(std::move(inner), m_live);
    }
    // Calls every live listener.
    void fire() const { m_listeners.notify(); }
    // How many subscriptions are alive / were ever made.
    [[nodiscard]] int liveCount() const { return *m_live; }
    [[nodiscard]] int subscribeCount() const { return m_count; }

private:
    class Counted final : public Subscription {
    public:
        Counted(std::unique_ptr<Subscription> inner, std::shared_ptr<int> live)
            : m_inner(std::move(inner)), m_live(std::move(live)) {
            ++*m_live;
        }
        ~Counted() override { --*m_live; }

    private:
        std::unique_ptr<Subscription> m_inner;
        std::shared_ptr<int> m_live;
    };

    Listeners m_listeners;
    std::shared_ptr<int> m_live = std::make_shared<int>(0);
    int m_count = 0;
};

}  // namespace nocturo
