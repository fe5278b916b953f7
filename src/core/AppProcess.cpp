#include "core/AppProcess.h"

#include <unistd.h>

#include <string>
#include <string_view>

namespace noxa::AppProcess {

bool isRunning(std::int32_t pid) {
    if (pid < 1 || pid == static_cast<std::int32_t>(::getpid()))
        return false;
    // A zombie, or a process of another user, has no readable link: neither serves anyone.
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char target[4096];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target)
        return false;
    std::string_view program(target, static_cast<std::size_t>(length));
    // A program replaced on disk since it started (an update swapped the bundle) still counts.
    constexpr std::string_view deleted = " (deleted)";
    if (program.ends_with(deleted))
        program.remove_suffix(deleted.size());
    const auto slash = program.rfind('/');
    return program.substr(slash == std::string_view::npos ? 0 : slash + 1) == executableName;
}

}  // namespace noxa::AppProcess
