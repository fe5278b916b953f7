// The kernel's display hot-plug events (a screen plugged in or out), read from its uevent
// netlink socket on the main thread. Needs neither udev nor a display server; where the socket
// cannot be opened (a sandbox, say) the watch stays silent.
//
//   DrmHotplugWatch watch([this] { screensChanged(); });
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include <QSocketNotifier>

namespace nocturo {

class DrmHotplugWatch final {
public:
    // Calls `onHotplug` on the main thread for each display event while the watch lives.
    explicit DrmHotplugWatch(std::function<void()> onHotplug);
    // Closes the socket.
    ~DrmHotplugWatch();

    DrmHotplugWatch(const DrmHotplugWatch&) = delete;
    DrmHotplugWatch& operator=(const DrmHotplugWatch&) = delete;

    // Whether the kernel's events are being read.
    [[nodiscard]] bool isActive() const { return m_fd >= 0; }

    // Whether one uevent datagram ("ACTION@DEVPATH\0KEY=VALUE\0...") is a DRM hot-plug or a
    // connector that appeared or went away.
    static bool isDrmHotplug(std::string_view datagram);

private:
    void readEvents();

    std::function<void()> m_onHotplug;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace nocturo
