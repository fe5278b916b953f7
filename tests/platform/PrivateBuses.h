// Whether this process runs on the private buses of tests/platform/with-buses, so that a test can
// refuse to touch the machine's own buses.
//
//   void SetUp() override { ASSERT_TRUE(onPrivateBuses()) << privateBusesHint; }
#pragma once

#include <cstdlib>
#include <string_view>

inline constexpr const char* privateBusesHint =
    "run under tests/platform/with-buses, which starts private session and system buses";

inline bool onPrivateBuses() {
    const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* system = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (session == nullptr || system == nullptr)
        return false;
    // The machine's system bus lives at this well-known socket.
    return std::string_view(system).find("/run/dbus/system_bus_socket") == std::string_view::npos;
}
