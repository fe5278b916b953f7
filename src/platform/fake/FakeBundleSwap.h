// A bundle swap that trades the two folders with three renames (not in one step, which the
// tests do not need) and can be told to fail.
//
//   FakeBundleSwap swap;
//   swap.refuse(UpdateProblem::fileSystem("Can't replace /a/Contents: Permission denied."));
//   swap.exchanges();   // {current, incoming} of every exchange asked for
#pragma once

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/platform/BundleSwap.h"

namespace nocturo {

class FakeBundleSwap final : public BundleSwap {
public:
    [[nodiscard]] noxa::Status<UpdateProblem> exchange(const std::string& current,
                                                       const std::string& incoming) override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_exchanges.emplace_back(current, incoming);
        if (m_refusal)
            return *m_refusal;
        const std::string aside = current + ".swapping";
        if (std::rename(current.c_str(), aside.c_str()) != 0)
            return UpdateProblem::fileSystem("Can't replace " + current + ".");
        if (std::rename(incoming.c_str(), current.c_str()) != 0 ||
            std::rename(aside.c_str(), incoming.c_str()) != 0) {
            return UpdateProblem::fileSystem("Can't replace " + current + " (half done).");
        }
        return {};
    }

    // Makes every exchange from now on fail with `problem`, changing nothing; none lets them
    // succeed again.
    void refuse(std::optional<UpdateProblem> problem) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_refusal = std::move(problem);
    }
    std::vector<std::pair<std::string, std::string>> exchanges() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_exchanges;
    }

private:
    mutable std::mutex m_mutex;
    std::optional<UpdateProblem> m_refusal;
    std::vector<std::pair<std::string, std::string>> m_exchanges;
};

}  // namespace nocturo
