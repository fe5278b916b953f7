// A notification centre that records what is asked and posted, and answers as a test says.
//
//   FakeNotificationCenter center;
//   center.answerAuthorization(false);            // declined
//   center.failPosts("Notifications are off");    // every post fails
//   center.setDeferred(true);  ...  center.completeAll();   // answers come later
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/platform/NotificationCenter.h"

namespace nocturo {

class FakeNotificationCenter final : public NotificationCenter {
public:
    struct Posted {
        std::string identifier;
        std::string title;
        std::string body;
    };

    void requestAuthorization(
        std::function<void(bool granted, std::optional<std::string> error)> done) override;
    void add(const std::string& identifier, const std::string& title, const std::string& body,
             std::function<void(std::optional<std::string> error)> done) override;

    // The answer to later permission requests: granted or not, or an error.
    void answerAuthorization(bool granted, std::optional<std::string> error = std::nullopt) {
        m_granted = granted;
        m_authorizationError = std::move(error);
    }
    // The error later posts answer with; none to succeed.
    void failPosts(std::optional<std::string> error) { m_postError = std::move(error); }
    // Keeps the answers until `completeAll` instead of answering at once.
    void setDeferred(bool deferred) { m_deferred = deferred; }
    // Gives the kept answers out, in order, and forgets them.
    void completeAll();

    [[nodiscard]] int authorizationRequests() const { return m_authorizationRequests; }
    [[nodiscard]] const std::vector<Posted>& posted() const { return m_posted; }

private:
    void answer(std::function<void()> completion);

    bool m_granted = true;
    std::optional<std::string> m_authorizationError;
    std::optional<std::string> m_postError;
    bool m_deferred = false;
    int m_authorizationRequests = 0;
    std::vector<Posted> m_posted;
    std::vector<std::function<void()>> m_pending;
};

}  // namespace nocturo
