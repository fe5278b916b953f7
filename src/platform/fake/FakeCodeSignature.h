// A signature check whose verdict a test sets; it records what it was asked.
//
//   FakeCodeSignature signature;
//   signature.refuse("not signed");
//   signature.checked();   // the bundle paths checked, in order
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/platform/CodeSignature.h"

namespace nocturo {

class FakeCodeSignature final : public CodeSignature {
public:
    noxa::Status<std::string> verify(const std::string& bundlePath,
                                     const noxa::SigningRequirement& requirement) override {
        m_checked.push_back(bundlePath);
        m_requirements.push_back(requirement);
        if (m_refusal)
            return *m_refusal;
        return {};
    }

    // Every later check fails with `reason`; `accept()` undoes it.
    void refuse(std::string reason) { m_refusal = std::move(reason); }
    void accept() { m_refusal.reset(); }

    [[nodiscard]] const std::vector<std::string>& checked() const { return m_checked; }
    [[nodiscard]] const std::vector<noxa::SigningRequirement>& requirements() const {
        return m_requirements;
    }

private:
    std::optional<std::string> m_refusal;
    std::vector<std::string> m_checked;
    std::vector<noxa::SigningRequirement> m_requirements;
};

}  // namespace nocturo
