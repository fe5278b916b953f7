// Programs that are not started, only recorded; a test sets what they answer.
//
//   FakeProcesses processes;
//   processes.setExitStatus(1);
//   processes.runs();   // {path, arguments} of every run
#pragma once

#include <string>
#include <vector>

#include "engine/platform/Processes.h"

namespace nocturo {

class FakeProcesses final : public Processes {
public:
    struct Call {
        std::string path;
        std::vector<std::string> arguments;
    };

    int run(const std::string& path, const std::vector<std::string>& arguments) override {
        m_runs.push_back({path, arguments});
        return m_exitStatus;
    }
    bool startDetached(const std::string& path,
                       const std::vector<std::string>& arguments) override {
        m_detached.push_back({path, arguments});
        return m_detachedStarts;
    }

    // What `run` answers (0 unless set; −1 means "could not start").
    void setExitStatus(int status) { m_exitStatus = status; }
    // Whether `startDetached` succeeds (true unless set).
    void setDetachedStarts(bool starts) { m_detachedStarts = starts; }

    [[nodiscard]] const std::vector<Call>& runs() const { return m_runs; }
    [[nodiscard]] const std::vector<Call>& detached() const { return m_detached; }

private:
    int m_exitStatus = 0;
    bool m_detachedStarts = true;
    std::vector<Call> m_runs;
    std::vector<Call> m_detached;
};

}  // namespace nocturo
