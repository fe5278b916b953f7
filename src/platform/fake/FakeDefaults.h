// A user-defaults store in memory.
//
//   FakeDefaults defaults;
//   defaults.setText("lastTimedChoice", "2h");
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/platform/Defaults.h"

namespace nocturo {

// Every setter writes to one map and every typed getter goes through `get`, which demands the
// exact kind, so a missing key and a key of another kind both read as none. There is no lock, so
// calls from several threads need their own ordering.
class FakeDefaults final : public Defaults {
public:
    [[nodiscard]] std::optional<std::string> text(const std::string& key) const override;
    void setText(const std::string& key, const std::string& value) override;
    [[nodiscard]] std::optional<bool> boolean(const std::string& key) const override;
    void setBoolean(const std::string& key, bool value) override;
    [[nodiscard]] std::optional<std::vector<std::string>> textList(
        const std::string& key) const override;
    void setTextList(const std::string& key, const std::vector<std::string>& value) override;
    [[nodiscard]] std::optional<std::string> bytes(const std::string& key) const override;
    void setBytes(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override { m_values.erase(key); }
    // Counts the call even when it is set to fail, and touches no values either way.
    bool flush() override {
        ++m_flushes;
        return !m_flushFails;
    }
    // Makes every flush from now on fail (or succeed again).
    void setFlushFails(bool fails) { m_flushFails = fails; }

    // Whether any value is stored under `key`.
    [[nodiscard]] bool contains(const std::string& key) const { return m_values.count(key) != 0; }
    [[nodiscard]] int flushes() const { return m_flushes; }

private:
    // A type of its own, since bytes and text are both std::string and std::get_if needs the kind
    // it looks for to appear just once in the variant.
    struct Bytes {
        std::string data;
    };
    using Value = std::variant<std::string, bool, std::vector<std::string>, Bytes>;

    template <typename T>
    [[nodiscard]] std::optional<T> get(const std::string& key) const {
        auto it = m_values.find(key);
        if (it == m_values.end())
            return std::nullopt;
        // A value of another kind gives null here rather than an exception.
        if (const T* value = std::get_if<T>(&it->second))
            return *value;
        return std::nullopt;
    }

    std::map<std::string, Value> m_values;
    int m_flushes = 0;
    bool m_flushFails = false;
};

}  // namespace nocturo
