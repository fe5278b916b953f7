/*
 * Stores values of several kinds in one map, so setting a key replaces what was there whatever its
 * kind: after setText("k", "x") and setBoolean("k", true), text("k") gives none.
 */
#include "platform/fake/FakeDefaults.h"

namespace nocturo {

std::optional<std::string> FakeDefaults::text(const std::string& key) const {
    return get<std::string>(key);
}

void FakeDefaults::setText(const std::string& key, const std::string& value) {
    m_values[key] = value;
}

std::optional<bool> FakeDefaults::boolean(const std::string& key) const {
    return get<bool>(key);
}

void FakeDefaults::setBoolean(const std::string& key, bool value) {
    m_values[key] = value;
}

std::optional<std::vector<std::string>> FakeDefaults::textList(const std::string& key) const {
    return get<std::vector<std::string>>(key);
}

void FakeDefaults::setTextList(const std::string& key, const std::vector<std::string>& value) {
    m_values[key] = value;
}

std::optional<std::string> FakeDefaults::bytes(const std::string& key) const {
    auto value = get<Bytes>(key);
    if (!value)
        return std::nullopt;
    return value->data;
}

void FakeDefaults::setBytes(const std::string& key, const std::string& value) {
    // Wrapped so that `text` does not find a value that was stored as bytes.
    m_values[key] = Bytes{value};
}

}  // namespace nocturo
