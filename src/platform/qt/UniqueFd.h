// Ownership of one POSIX file descriptor: closed when the owner goes away.
//
//   UniqueFd dir(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
//   if (!dir) return nullptr;
//   ::fstat(dir.get(), &info);
#pragma once

#include <unistd.h>

#include <utility>

namespace nocturo {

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
    int get() const { return m_fd; }
    // Whether a descriptor is held.
    explicit operator bool() const { return m_fd >= 0; }
    // Closes the held descriptor, if any, and takes `fd`.
    void reset(int fd = -1) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

}  // namespace nocturo
