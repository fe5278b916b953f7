// Starting other programs.
#pragma once

#include <string>
#include <vector>

namespace nocturo {

class Processes {
public:
    virtual ~Processes() = default;
    // Runs a program to its end with output discarded; its exit status, or −1 if it could
    // not start.
    virtual int run(const std::string& path, const std::vector<std::string>& arguments) = 0;
    // Starts a program that outlives this process; false if it could not start.
    virtual bool startDetached(const std::string& path,
                               const std::vector<std::string>& arguments) = 0;
};

}  // namespace nocturo
