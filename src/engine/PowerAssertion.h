// One hold that keeps the system, or the display, from idle sleep for as long as the object lives.
//
//   auto hold = PowerAssertion::create(power, log, PowerAssertion::Kind::system,
//                                      "Nocturo: Computer awake until 6:30 PM", "Started by Codex",
//                                      Seconds(605));
//   if (!hold) return false;   // refused; the log says why
//   hold->release();           // or let it go out of scope
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/Time.h"
#include "engine/platform/Log.h"
#include "engine/platform/PowerManager.h"

namespace nocturo {

class PowerAssertion final {
public:
    using Kind = HoldKind;

    // The name the log gives the kind: "PreventUserIdleSystemSleep" or
    // "PreventUserIdleDisplaySleep".
    static std::string_view typeText(Kind kind);

    // What is passed to the platform: a timeout is rounded up to whole seconds, at least 1.
    static HoldProperties properties(Kind kind, std::string name, std::string details,
                                     std::optional<noxa::Seconds> timeout);

    // Takes the hold, or gives nothing and logs "Could not create … assertion: {code}" ("power").
    // `power` must outlive the assertion.
    static std::unique_ptr<PowerAssertion> create(PowerManager& power, Log& log, Kind kind,
                                                  std::string name, std::string details,
                                                  std::optional<noxa::Seconds> timeout);

    PowerAssertion(const PowerAssertion&) = delete;
    PowerAssertion& operator=(const PowerAssertion&) = delete;
    // Gives the hold back if it is still held.
    ~PowerAssertion();

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The platform's identifier; 0 once released.
    [[nodiscard]] std::uint32_t id() const { return m_id; }

    // Gives the hold back; a second call does nothing.
    void release();

private:
    PowerAssertion(PowerManager& power, Kind kind, std::uint32_t id)
        : m_power(&power), m_kind(kind), m_id(id) {}

    PowerManager* m_power;
    Kind m_kind;
    std::uint32_t m_id;
};

}  // namespace nocturo
