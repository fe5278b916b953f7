// The user-defaults store in an INI file kept by QSettings.
//
// The file lives in the user's configuration folder, $XDG_CONFIG_HOME/nocturo/Nocturo.conf
// (~/.config when the variable is unset). QSettings writes it through a temporary file and a
// rename, so a reader never sees half of it.
//
//   nocturo::QSettingsDefaults defaults(nocturo::QSettingsDefaults::defaultPath());
//   defaults.setText("lastTimedChoice", "2h");
//   defaults.flush();
#pragma once

#include <memory>

#include "engine/platform/Defaults.h"

class QSettings;

namespace nocturo {

class QSettingsDefaults final : public Defaults {
public:
    // The file in the user's configuration folder, from XDG_CONFIG_HOME or HOME.
    static std::string defaultPath();

    // Reads and writes the INI file at `path`; its folder is made when first written.
    explicit QSettingsDefaults(const std::string& path);
    // Writes pending changes.
    ~QSettingsDefaults() override;

    // Each reader gives the value in its own type, or absent when the key holds something else.
    // The INI file keeps booleans as "true"/"false", which both readers of text and booleans
    // accept, and a one-item list as a text, which the list reader accepts.
    [[nodiscard]] std::optional<std::string> text(const std::string& key) const override;
    void setText(const std::string& key, const std::string& value) override;
    [[nodiscard]] std::optional<bool> boolean(const std::string& key) const override;
    void setBoolean(const std::string& key, bool value) override;
    [[nodiscard]] std::optional<std::vector<std::string>> textList(
        const std::string& key) const override;
    void setTextList(const std::string& key, const std::vector<std::string>& value) override;
    [[nodiscard]] std::optional<std::string> bytes(const std::string& key) const override;
    void setBytes(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;
    bool flush() override;

private:
    std::unique_ptr<QSettings> m_settings;
};

}  // namespace nocturo
