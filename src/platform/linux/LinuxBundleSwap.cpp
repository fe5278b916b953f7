#include "platform/linux/LinuxBundleSwap.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

namespace nocturo {

noxa::Status<UpdateProblem> LinuxBundleSwap::exchange(const std::string& current,
                                                      const std::string& incoming) {
    // Either both folders trade places or nothing changes.
    if (::renameat2(AT_FDCWD, current.c_str(), AT_FDCWD, incoming.c_str(), RENAME_EXCHANGE) != 0)
        return UpdateProblem::fileSystem("Can't replace", current, errno);
    return {};
}

}  // namespace nocturo
