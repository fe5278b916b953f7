/*
 * Joins the subscriptions to both lid events into one handle, so dropping it ends them together.
 */
#include "platform/fake/FakeLidSensor.h"

namespace nocturo {
namespace {

class Both final : public Subscription {
public:
    Both(std::unique_ptr<Subscription> a, std::unique_ptr<Subscription> b)
        : m_a(std::move(a)), m_b(std::move(b)) {}

private:
    std::unique_ptr<Subscription> m_a;
    std::unique_ptr<Subscription> m_b;
};

}  // namespace

std::unique_ptr<Subscription> FakeLidSensor::subscribe(std::function<void()> powerSourceChanged,
                                                       std::function<void()> screensChanged) {
    // Each call subscribes to both events, which is why the live count of the power event alone
    // gives the number of subscribers.
    return std::make_unique<Both>(m_power.subscribe(std::move(powerSourceChanged)),
                                  m_screens.subscribe(std::move(screensChanged)));
}

}  // namespace nocturo
