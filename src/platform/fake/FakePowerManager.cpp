/*
 * Holds live in a map keyed by id, and a separate set marks those taken but not in force; `isHeld`
 * needs the first without the second. `lose` and `regain` change only that set, while `release`
 * clears both. Creations and releases are also logged in lists that never shrink, so a test can
 * read them after a hold ends.
 */
#include "platform/fake/FakePowerManager.h"

#include <algorithm>

namespace nocturo {

noxa::Result<std::uint32_t, PowerError> FakePowerManager::create(const HoldProperties& properties) {
    // A refused kind uses up no id and leaves no entry in `created()`.
    if (auto refusal = m_refusals.find(properties.kind); refusal != m_refusals.end()) {
        return refusal->second;
    }
    const std::uint32_t id = m_nextId++;
    m_held.emplace(id, properties);
    m_created.push_back({id, properties});
    return id;
}

void FakePowerManager::release(std::uint32_t id) {
    // Logged even for an unknown or already released id, so repeats count.
    m_releases.push_back(id);
    m_held.erase(id);
    m_lost.erase(id);
}

bool FakePowerManager::isHeld(std::uint32_t id) const {
    return m_held.count(id) != 0 && m_lost.count(id) == 0;
}

std::unique_ptr<Subscription> FakePowerManager::observeHolds(std::function<void()> changed) {
    return m_observers.add(std::move(changed));
}

void FakePowerManager::lose(std::uint32_t id) {
    // Losing an unknown or already lost hold tells nobody.
    if (m_held.count(id) != 0 && m_lost.insert(id).second)
        m_observers.notify();
}

void FakePowerManager::regain(std::uint32_t id) {
    if (m_lost.erase(id) != 0)
        m_observers.notify();
}

void FakePowerManager::refuse(HoldKind kind, PowerError error) {
    m_refusals.insert_or_assign(kind, error);
}

std::vector<FakePowerManager::Hold> FakePowerManager::held() const {
    std::vector<Hold> out;
    out.reserve(m_held.size());
    // Ids only rise, so the map's order is the order taken.
    for (const auto& [id, properties] : m_held) out.push_back({id, properties});
    return out;
}

std::vector<FakePowerManager::Hold> FakePowerManager::held(HoldKind kind) const {
    auto out = held();
    std::erase_if(out, [&](const Hold& h) { return h.properties.kind != kind; });
    return out;
}

int FakePowerManager::releaseCount(std::uint32_t id) const {
    return static_cast<int>(std::count(m_releases.begin(), m_releases.end(), id));
}

}  // namespace nocturo
