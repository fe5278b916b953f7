// Desktop notifications through org.freedesktop.Notifications on the session bus.
//
// The desktop has no permission step: a notification service on the bus (running, or startable
// by the bus) counts as permission granted; without one, asking and posting report
// kNoService. The body is escaped for a server that lists the "body-markup" capability, so that
// it shows as written. Answers arrive on the main thread, never inside the call that asked.
//
//   FreedesktopNotifications notifications(QDBusConnection::sessionBus());
//   notifications.add(id, "Your computer can sleep again", "Nocturo's timer ended.",
//                     [](std::optional<std::string> error) { ... });
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QObject>

#include "engine/platform/NotificationCenter.h"

namespace nocturo {

class FreedesktopNotifications final : public NotificationCenter {
public:
    // The error when no notification service is on the session bus.
    static constexpr const char* kNoService = "no notification service on the session bus";
    // The error when the process has no session bus at all.
    static constexpr const char* kNoBus = "no session bus to reach a notification service";

    // Posts on `sessionBus`.
    explicit FreedesktopNotifications(QDBusConnection sessionBus);
    // Drops the answers still pending: their callbacks do not run.
    ~FreedesktopNotifications() override;

    FreedesktopNotifications(const FreedesktopNotifications&) = delete;
    FreedesktopNotifications& operator=(const FreedesktopNotifications&) = delete;

    void requestAuthorization(
        std::function<void(bool granted, std::optional<std::string> error)> done) override;
    // Notify with app name "Nocturo", the title as summary, the body, the default message sound
    // and the server's default expiry. `identifier` has no counterpart here.
    void add(const std::string& identifier, const std::string& title, const std::string& body,
             std::function<void(std::optional<std::string> error)> done) override;

    // Posts on `sessionBus` from now on: the session bus came back on a new connection.
    void setSessionBus(QDBusConnection sessionBus) { m_bus = std::move(sessionBus); }

    // `text` with "&", "<" and ">" written as entities, to show as written where markup is read.
    static std::string markupEscaped(std::string_view text);

private:
    void notify(const std::string& title, const std::string& body,
                std::function<void(std::optional<std::string> error)> done);
    void whenAnswered(const QDBusPendingCall& call,
                      std::function<void(const QDBusMessage& reply)> onReply);
    void later(std::function<void()> action);

    QDBusConnection m_bus;
    // Parent of the pending answers.
    std::unique_ptr<QObject> m_context;
};

}  // namespace nocturo
