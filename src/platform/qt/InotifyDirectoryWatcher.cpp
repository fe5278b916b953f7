#include "platform/qt/InotifyDirectoryWatcher.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/UniqueFd.h"

namespace nocturo {

using noxa::UniqueFd;
namespace {

constexpr std::uint32_t watchedEvents = IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE |
                                        IN_ATTRIB | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF |
                                        IN_ONLYDIR;
// After these the watch no longer stands for the folder at the path. A queue overflow may have
// lost one of them, so it counts as well.
constexpr std::uint32_t endingEvents =
    IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT | IN_Q_OVERFLOW;

class InotifyWatch final : public DirectoryWatch {
public:
    InotifyWatch(UniqueFd inotify, std::uint64_t inode, std::function<void()> onChange)
        : m_inotify(std::move(inotify)),
          m_inode(inode),
          m_onChange(std::move(onChange)),
          m_notifier(std::make_unique<QSocketNotifier>(m_inotify.get(), QSocketNotifier::Read)) {
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { deliver(); });
    }

    [[nodiscard]] std::uint64_t inode() const override { return m_inode; }
    [[nodiscard]] bool isLive() const override { return m_live; }

private:
    void deliver() {
        // Drain everything queued so that one burst gives one call.
        alignas(inotify_event) std::array<char, 4096> buffer;
        bool changed = false;
        for (;;) {
            const ssize_t got = ::read(m_inotify.get(), buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            changed = true;
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
                inotify_event event;
                std::memcpy(&event, buffer.data() + at, sizeof(event));
                if ((event.mask & endingEvents) != 0)
                    m_live = false;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
            }
        }
        if (!m_live)
            m_notifier->setEnabled(false);
        if (!changed)
            return;
        // A copy: the callback may destroy this watch.
        auto onChange = m_onChange;
        onChange();
    }

    // Declared first, so the notifier stops before the descriptor closes.
    UniqueFd m_inotify;
    std::uint64_t m_inode;
    bool m_live = true;
    std::function<void()> m_onChange;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace

std::unique_ptr<DirectoryWatch> InotifyDirectoryWatcher::watch(const std::string& path,
                                                               std::function<void()> onChange) {
    const UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return nullptr;
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0)
        return nullptr;

    UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify)
        return nullptr;
    // The watch goes on the folder just opened, not on whatever the path names by now.
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(folder.get());
    if (::inotify_add_watch(inotify.get(), byDescriptor.c_str(), watchedEvents) < 0) {
        // Without /proc, watch by path and make sure it is still the folder that was opened.
        if (::inotify_add_watch(inotify.get(), path.c_str(), watchedEvents | IN_DONT_FOLLOW) < 0) {
            return nullptr;
        }
        struct stat now {};
        if (::stat(path.c_str(), &now) != 0 || now.st_ino != info.st_ino ||
            now.st_dev != info.st_dev) {
            return nullptr;
        }
    }
    // The folder descriptor closes here: holding it would keep a deleted folder alive and
    // hold back the deletion event.
    return std::make_unique<InotifyWatch>(
        std::move(inotify), static_cast<std::uint64_t>(info.st_ino), std::move(onChange));
}

}  // namespace nocturo
