// Ownership of one POSIX file descriptor (closed when the owner goes away), and writing a whole
// buffer to one.
//
//   UniqueFd dir(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
//   if (!dir) return nullptr;
//   ::fstat(dir.get(), &info);
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

namespace noxa {

class UniqueFd final {
public:
    UniqueFd() = default;
    // Takes `fd`; a negative number means none.
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other)
            reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    // The descriptor, or −1.
    [[nodiscard]] int get() const { return m_fd; }
    // Whether a descriptor is held.
    explicit operator bool() const { return m_fd >= 0; }
    // Closes the held descriptor, if any, and takes `fd`.
    void reset(int fd = -1) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    // Gives up ownership: the caller closes the descriptor.
    int release() { return std::exchange(m_fd, -1); }
    // Closes now and says whether the close succeeded (a late write error shows here).
    bool close() { return m_fd >= 0 && ::close(release()) == 0; }

private:
    int m_fd = -1;
};

// Writes all of `bytes`, retrying after signals and short writes; false with errno set on failure.
inline bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace noxa
