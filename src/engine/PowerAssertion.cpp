/*
 * Takes one hold from the platform's power manager and gives it back once. create() shapes the
 * request through properties(), then wraps the identifier it receives, or logs the refusal and
 * returns null. The identifier doubles as the state, with 0 meaning released, so release() and the
 * destructor can both run.
 */
#include "engine/PowerAssertion.h"

#include <algorithm>
#include <cmath>

#include "engine/Logger.h"

namespace nocturo {

std::string_view PowerAssertion::typeText(Kind kind) {
    switch (kind) {
        case Kind::system:
            return "PreventUserIdleSystemSleep";
        case Kind::display:
            return "PreventUserIdleDisplaySleep";
    }
    return "PreventUserIdleSystemSleep";
}

HoldProperties PowerAssertion::properties(Kind kind, std::string name, std::string details,
                                          std::optional<noxa::Seconds> timeout) {
    HoldProperties properties;
    properties.kind = kind;
    properties.name = std::move(name);
    properties.details = std::move(details);
    // 604.2 s becomes 605, and zero or a negative timeout becomes 1.
    if (timeout)
        properties.timeout = noxa::Seconds(std::max(std::ceil(timeout->count()), 1.0));
    return properties;
}

std::unique_ptr<PowerAssertion> PowerAssertion::create(PowerManager& power, Log& log, Kind kind,
                                                       std::string name, std::string details,
                                                       std::optional<noxa::Seconds> timeout) {
    auto created = power.create(properties(kind, std::move(name), std::move(details), timeout));
    // An identifier of 0 is a refusal too, because it would read as already released; the log then
    // shows code 0.
    if (!created || *created == 0) {
        const std::int32_t code = created ? 0 : created.error().code();
        Logger(log, "power")
            .error("Could not create " + std::string(typeText(kind)) +
                   " assertion: " + std::to_string(code));
        return nullptr;
    }
    return std::unique_ptr<PowerAssertion>(new PowerAssertion(power, kind, *created));
}

PowerAssertion::~PowerAssertion() {
    release();
}

void PowerAssertion::release() {
    if (m_id == 0)
        return;
    const std::uint32_t id = m_id;
    // Cleared before the call, so a nested release() finds nothing to do.
    m_id = 0;
    m_power->release(id);
}

}  // namespace nocturo
