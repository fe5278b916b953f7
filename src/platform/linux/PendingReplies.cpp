#include "platform/linux/PendingReplies.h"

#include <climits>
#include <thread>
#include <utility>

#include <QDBusError>
#include <QDBusPendingCallWatcher>
#include <QDeadlineTimer>
#include <QMetaObject>

namespace nocturo {

namespace {

// libdbus's "never time out".
constexpr int kNoTimeout = INT_MAX;
// How often the wait looks for answers; each look costs next to nothing.
constexpr std::chrono::microseconds kPoll(200);

}  // namespace

PendingReplies::PendingReplies() : m_context(std::make_unique<QObject>()) {}

PendingReplies::~PendingReplies() = default;

void PendingReplies::send(const QDBusConnection& bus, const QDBusMessage& call,
                          std::function<void(const QDBusMessage& reply)> onReply) {
    const bool first = m_waiting.empty();
    m_waiting.push_back({bus.asyncCall(call, kNoTimeout), std::move(onReply)});
    // Calls nobody settles go to the event loop once the current work is done.
    if (first && !m_settling)
        QMetaObject::invokeMethod(
            m_context.get(), [this] { settle(std::chrono::milliseconds(0)); },
            Qt::QueuedConnection);
}

bool PendingReplies::settle(std::chrono::milliseconds wait) {
    if (m_settling)
        return false;
    m_settling = true;
    const QDeadlineTimer deadline(wait);
    for (;;) {
        bool delivered = false;
        for (std::size_t i = 0; i < m_waiting.size();) {
            if (!m_waiting[i].call.isFinished()) {
                ++i;
                continue;
            }
            Waiting done = std::move(m_waiting[i]);
            m_waiting.erase(m_waiting.begin() + static_cast<std::ptrdiff_t>(i));
            // May send more calls; they join the end of the list.
            done.onReply(done.call.reply());
            delivered = true;
        }
        if (m_waiting.empty() || deadline.hasExpired())
            break;
        if (!delivered)
            std::this_thread::sleep_for(kPoll);
    }
    const bool answered = m_waiting.empty();
    std::vector<Waiting> unanswered = std::move(m_waiting);
    m_waiting.clear();
    m_settling = false;
    for (Waiting& waiting : unanswered) later(std::move(waiting));
    return answered;
}

bool PendingReplies::isNoAnswer(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ErrorMessage)
        return false;
    const QDBusError error(reply);
    switch (error.type()) {
        case QDBusError::ServiceUnknown:
        case QDBusError::NoReply:
        case QDBusError::Timeout:
        case QDBusError::TimedOut:
        case QDBusError::Disconnected:
        case QDBusError::NoServer:
            return true;
        default:
            return error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
    }
}

void PendingReplies::later(Waiting waiting) {
    QObject* context = m_context.get();
    auto* watcher = new QDBusPendingCallWatcher(waiting.call, context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [context, watcher, onReply = std::move(waiting.onReply)] {
                         // Deleted through the event queue rather than by deleteLater(), which
                         // waits for the loop level to end: the answer, and any descriptor it
                         // carries, must not outlive this delivery for long.
                         QMetaObject::invokeMethod(
                             context, [watcher] { delete watcher; }, Qt::QueuedConnection);
                         onReply(watcher->reply());
                     });
}

}  // namespace nocturo
