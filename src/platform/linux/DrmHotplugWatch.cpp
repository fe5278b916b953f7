#include "platform/linux/DrmHotplugWatch.h"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

namespace nocturo {

namespace {

// The multicast group the kernel itself sends uevents to (udev's rebroadcasts use another).
constexpr unsigned kKernelGroup = 1;

}  // namespace

DrmHotplugWatch::DrmHotplugWatch(std::function<void()> onHotplug)
    : m_onHotplug(std::move(onHotplug)) {
    const int fd =
        ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (fd < 0)
        return;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = kKernelGroup;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return;
    }
    m_fd = fd;
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { readEvents(); });
}

DrmHotplugWatch::~DrmHotplugWatch() {
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

bool DrmHotplugWatch::isDrmHotplug(std::string_view datagram) {
    // The header "ACTION@DEVPATH" comes first; udev's own format starts with "libudev".
    const auto headerEnd = datagram.find('\0');
    if (datagram.substr(0, headerEnd).find('@') == std::string_view::npos)
        return false;
    bool drm = false;
    bool hotplug = false;
    bool addedOrRemoved = false;
    std::size_t start = headerEnd == std::string_view::npos ? datagram.size() : headerEnd + 1;
    while (start < datagram.size()) {
        auto end = datagram.find('\0', start);
        if (end == std::string_view::npos)
            end = datagram.size();
        const std::string_view field = datagram.substr(start, end - start);
        drm = drm || field == "SUBSYSTEM=drm";
        hotplug = hotplug || field == "HOTPLUG=1";
        addedOrRemoved = addedOrRemoved || field == "ACTION=add" || field == "ACTION=remove";
        start = end + 1;
    }
    return drm && (hotplug || addedOrRemoved);
}

void DrmHotplugWatch::readEvents() {
    bool changed = false;
    std::array<char, 8192> buffer;
    for (;;) {
        sockaddr_nl sender{};
        iovec part{buffer.data(), buffer.size()};
        msghdr message{};
        message.msg_name = &sender;
        message.msg_namelen = sizeof sender;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        const ssize_t length = ::recvmsg(m_fd, &message, 0);
        if (length < 0 && errno == ENOBUFS) {
            // Events were lost while the queue was full; one of them may have been a screen.
            changed = true;
            continue;
        }
        if (length <= 0)
            break;
        // Only the kernel's own messages count; other processes cannot speak for it.
        if (sender.nl_pid != 0 || (message.msg_flags & MSG_TRUNC) != 0)
            continue;
        changed = changed ||
                  isDrmHotplug(std::string_view(buffer.data(), static_cast<std::size_t>(length)));
    }
    // One call per burst: a dock brings several connectors at once.
    if (changed)
        m_onHotplug();
}

}  // namespace nocturo
