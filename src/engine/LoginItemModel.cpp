/*
 * Mirrors the platform's login item into two observables. Switching asks the service to register
 * or unregister, then rereads the status through `refresh`, with both steps inside one batch.
 */
#include "engine/LoginItemModel.h"

#include "core/PlatformWords.h"

namespace nocturo {

std::unique_ptr<Subscription> LoginItemModel::addListener(std::function<void()> listener) {
    return m_changes.addListener(std::move(listener));
}

void LoginItemModel::refresh() {
    const ChangeGroup::Batch batch = m_changes.batch();
    const LoginItemStatus status = m_loginItems.status();
    m_on.set(status == LoginItemStatus::enabled);
    // A platform whose login items never wait for approval has no sentence for it.
    const auto& approval = noxa::PlatformWords::thisBuild().loginItemApproval;
    if (status == LoginItemStatus::requiresApproval && approval) {
        m_message.set(std::string(*approval));
    }
}

void LoginItemModel::set(bool on) {
    const ChangeGroup::Batch batch = m_changes.batch();
    auto changed = on ? m_loginItems.registerApp() : m_loginItems.unregisterApp();
    if (changed) {
        m_message.set(std::nullopt);
    } else {
        m_message.set(changed.error());
    }
    // `on` follows the status read back, not the value asked for, so a failed switch shows the
    // real state. A pending approval replaces the message set above, where the platform has a
    // sentence for it.
    refresh();
    if (on && m_loginItems.status() == LoginItemStatus::requiresApproval) {
        m_loginItems.openSettings();
    }
}

}  // namespace nocturo
