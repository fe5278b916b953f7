// Starting other programs with QProcess.
//
//   nocturo::QtProcesses processes;
//   int status = processes.run("/bin/sh", {"-c", "true"});   // 0
#pragma once

#include "engine/platform/Processes.h"

namespace nocturo {

class QtProcesses final : public Processes {
public:
    // Blocks until the program ends; a program killed by a signal also gives −1.
    int run(const std::string& path, const std::vector<std::string>& arguments) override;
    // The program is not a child of this process and outlives it.
    bool startDetached(const std::string& path, const std::vector<std::string>& arguments) override;
};

}  // namespace nocturo
