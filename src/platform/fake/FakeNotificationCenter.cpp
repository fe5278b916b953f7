/*
 * Answers each request at once, or keeps the answer for `completeAll` when deferred, while the
 * request itself is recorded straight away in both cases.
 */
#include "platform/fake/FakeNotificationCenter.h"

namespace nocturo {

void FakeNotificationCenter::answer(std::function<void()> completion) {
    if (m_deferred) {
        m_pending.push_back(std::move(completion));
    } else {
        completion();
    }
}

void FakeNotificationCenter::requestAuthorization(
    std::function<void(bool granted, std::optional<std::string> error)> done) {
    ++m_authorizationRequests;
    // The outcome is fixed when asked, so changing it later does not alter a kept answer.
    answer([done = std::move(done), granted = m_granted, error = m_authorizationError] {
        if (done)
            done(granted, error);
    });
}

void FakeNotificationCenter::add(const std::string& identifier, const std::string& title,
                                 const std::string& body,
                                 std::function<void(std::optional<std::string> error)> done) {
    m_posted.push_back({identifier, title, body});
    answer([done = std::move(done), error = m_postError] {
        if (done)
            done(error);
    });
}

void FakeNotificationCenter::completeAll() {
    // Moved out first, because a completion may ask again and add to m_pending while this loop
    // runs.
    auto pending = std::move(m_pending);
    m_pending.clear();
    for (auto& completion : pending) completion();
}

}  // namespace nocturo
