// The per-user key-value store of a few settings.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace nocturo {

class Defaults {
public:
    virtual ~Defaults() = default;
    [[nodiscard]] virtual std::optional<std::string> text(const std::string& key) const = 0;
    virtual void setText(const std::string& key, const std::string& value) = 0;
    [[nodiscard]] virtual std::optional<bool> boolean(const std::string& key) const = 0;
    virtual void setBoolean(const std::string& key, bool value) = 0;
    [[nodiscard]] virtual std::optional<std::vector<std::string>> textList(
        const std::string& key) const = 0;
    virtual void setTextList(const std::string& key, const std::vector<std::string>& value) = 0;
    [[nodiscard]] virtual std::optional<std::string> bytes(const std::string& key) const = 0;
    virtual void setBytes(const std::string& key, const std::string& value) = 0;
    virtual void remove(const std::string& key) = 0;
    // Writes pending changes to storage now; false when they could not be written.
    virtual bool flush() = 0;
};

}  // namespace nocturo
