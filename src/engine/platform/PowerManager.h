// Holding the system or the display awake.
//
// A hold is described the same way on every platform: what it keeps awake, a name and details
// the system shows, and an optional timeout after which it ends by itself. A backend takes every
// mechanism that applies and releases them together.
//
//   auto id = power.create({.kind = HoldKind::system,
//                           .name = "Nocturo: Computer awake until 6:30 PM",
//                           .details = "Started by Codex", .timeout = Seconds(605)});
//   if (!id) log(id.error().message());
//   power.release(*id);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/Result.h"
#include "core/Time.h"
#include "engine/platform/Subscription.h"

namespace nocturo {

// What a hold keeps from idle sleep.
enum class HoldKind { system, display };

struct HoldProperties {
    HoldKind kind = HoldKind::system;
    std::string name;     // shown by the system, e.g. "Nocturo: Computer awake until 6:30 PM"
    std::string details;  // "Started by Codex"
    std::optional<noxa::Seconds> timeout;  // the hold ends by itself once it has passed

    bool operator==(const HoldProperties&) const = default;
};

// Why a hold could not be taken. `code()` is the number the log names.
class PowerError final {
public:
    enum class Kind { noBus, refused, platform };

    // The codes of the two failures every backend can have.
    static constexpr std::int32_t noBusCode = 2;
    static constexpr std::int32_t refusedCode = 3;

    // There is no connection to the services that could hold the machine.
    static PowerError noBus() { return {Kind::noBus, noBusCode}; }
    // The services are reachable, but none of them took the hold in time.
    static PowerError refused() { return {Kind::refused, refusedCode}; }
    // The operating system's own failure code (not 0).
    static PowerError platform(std::int32_t code) { return {Kind::platform, code}; }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] std::int32_t code() const { return m_code; }
    [[nodiscard]] std::string message() const {
        switch (m_kind) {
            case Kind::noBus:
                return "There is no system or session bus to reach a power service through.";
            case Kind::refused:
                return "No power service took the hold.";
            case Kind::platform:
                break;
        }
        return "The system refused the hold with code " + std::to_string(m_code) + ".";
    }

    bool operator==(const PowerError&) const = default;

private:
    PowerError(Kind kind, std::int32_t code) : m_kind(kind), m_code(code) {}
    Kind m_kind;
    std::int32_t m_code;
};

class PowerManager {
public:
    virtual ~PowerManager() = default;
    // Takes a hold; gives its non-zero id, or why it could not. With a timeout, the hold ends by
    // itself when it passes.
    virtual noxa::Result<std::uint32_t, PowerError> create(const HoldProperties& properties) = 0;
    // Gives a hold back; an unknown or already ended id is ignored.
    virtual void release(std::uint32_t id) = 0;
    // Whether hold `id` is in force now: taken and not since lost with every service that held
    // it (a service left, or the connection to it went). False for an unknown or ended id.
    [[nodiscard]] virtual bool isHeld(std::uint32_t id) const = 0;
    // Calls `changed` after a hold was lost, or taken again, by itself (not after `create` or
    // `release`), until the subscription goes.
    [[nodiscard]] virtual std::unique_ptr<Subscription> observeHolds(
        std::function<void()> changed) = 0;
};

}  // namespace nocturo
