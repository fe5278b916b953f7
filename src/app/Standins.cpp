#include "Standins.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace nocturo {
namespace {

class NoSubscription final : public Subscription {};

}  // namespace

std::unique_ptr<Subscription> StandinLidSensor::subscribe(std::function<void()>,
                                                          std::function<void()>) {
    return std::make_unique<NoSubscription>();
}

void StandinNotificationCenter::requestAuthorization(
    std::function<void(bool granted, std::optional<std::string> error)> done) {
    done(false, std::string(unavailable));
}

void StandinNotificationCenter::add(const std::string&, const std::string&, const std::string&,
                                    std::function<void(std::optional<std::string> error)> done) {
    // Already reported when permission was asked for.
    done(std::nullopt);
}

std::unique_ptr<Subscription> StandinWorkspace::observeWake(std::function<void()>) {
    return std::make_unique<NoSubscription>();
}

void StandinWorkspace::terminate() {
    // Queued, so the caller's work finishes before the loop ends.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
}

}  // namespace nocturo
