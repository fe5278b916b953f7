#include "FakePowerManager.h"

#include <algorithm>

namespace nocturo {

noxa::Result<std::uint32_t, std::int32_t> FakePowerManager::create(
    const HoldProperties& properties) {
    if (auto refusal = m_refusals.find(properties.type); refusal != m_refusals.end()) {
        return refusal->second;
    }
    const std::uint32_t id = m_nextId++;
    m_held.emplace(id, properties);
    m_created.push_back({id, properties});
    return id;
}

void FakePowerManager::release(std::uint32_t id) {
    m_releases.push_back(id);
    m_held.erase(id);
}

void FakePowerManager::refuse(const std::string& type, std::int32_t code) {
    m_refusals[type] = code;
}

std::vector<FakePowerManager::Hold> FakePowerManager::held() const {
    std::vector<Hold> out;
    for (const auto& [id, properties] : m_held) out.push_back({id, properties});
    return out;
}

std::vector<FakePowerManager::Hold> FakePowerManager::held(const std::string& type) const {
    auto out = held();
    std::erase_if(out, [&](const Hold& h) { return h.properties.type != type; });
    return out;
}

int FakePowerManager::releaseCount(std::uint32_t id) const {
    return static_cast<int>(std::count(m_releases.begin(), m_releases.end(), id));
}

}  // namespace nocturo
