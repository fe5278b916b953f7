// Talking to a child process over its standard input and output.
//
//   std::string said = exchangeOverPipes(toChild, fromChild, "{\"jsonrpc\": ...}\n");
#pragma once

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <string_view>

namespace nocturo::test {

// Writes `input` into `to` and reads `from` until its end at the same time, so that neither pipe
// can fill up and stall the child; closes both. Gives everything read.
inline std::string exchangeOverPipes(int to, int from, std::string_view input) {
    std::string read;
    std::size_t written = 0;
    if (input.empty()) {
        ::close(to);
        to = -1;
    }
    while (from >= 0) {
        std::array<pollfd, 2> fds{pollfd{from, POLLIN, 0}, pollfd{to, POLLOUT, 0}};
        if (::poll(fds.data(), to >= 0 ? 2 : 1, -1) < 0 && errno != EINTR)
            break;
        if (to >= 0 && fds[1].revents != 0) {
            const ssize_t n = ::write(to, input.data() + written, input.size() - written);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            if (n < 0 || written == input.size()) {
                ::close(to);
                to = -1;
            }
        }
        if (fds[0].revents != 0) {
            char buffer[65536];
            const ssize_t n = ::read(from, buffer, sizeof buffer);
            if (n > 0) {
                read.append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(from);
                from = -1;
            }
        }
    }
    if (to >= 0)
        ::close(to);
    return read;
}

}  // namespace nocturo::test
