/*
 * Keeps each setting as a QVariant in one QSettings object and hands it back only when its type
 * fits the reader that asks. A value set in this process keeps the type it was given, while one
 * loaded from the INI file may come back as a string, so the boolean and list readers accept both
 * forms. Setters change memory first; sync(), run by flush() and the destructor, writes the
 * changes out.
 */
#include "platform/qt/QSettingsDefaults.h"

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdlib>

namespace nocturo {
namespace {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

std::string QSettingsDefaults::defaultPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Relative values are invalid by the XDG rules and are ignored.
    std::string folder;
    // An empty variable also fails the slash test and falls back to HOME; "/cfg" gives
    // "/cfg/nocturo/Nocturo.conf".
    if (config != nullptr && config[0] == '/') {
        folder = config;
    } else {
        const char* home = std::getenv("HOME");
        folder = std::string(home != nullptr ? home : "") + "/.config";
    }
    return folder + "/nocturo/Nocturo.conf";
}

QSettingsDefaults::QSettingsDefaults(const std::string& path)
    : m_settings(std::make_unique<QSettings>(qt(path), QSettings::IniFormat)) {}

QSettingsDefaults::~QSettingsDefaults() {
    m_settings->sync();
}

std::optional<std::string> QSettingsDefaults::text(const std::string& key) const {
    const QVariant value = m_settings->value(qt(key));
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString().toStdString();
}

void QSettingsDefaults::setText(const std::string& key, const std::string& value) {
    m_settings->setValue(qt(key), qt(value));
}

std::optional<bool> QSettingsDefaults::boolean(const std::string& key) const {
    const QVariant value = m_settings->value(qt(key));
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    // The INI file keeps booleans as words.
    if (value.typeId() == QMetaType::QString) {
        if (value.toString() == QLatin1String("true"))
            return true;
        if (value.toString() == QLatin1String("false"))
            return false;
    }
    return std::nullopt;
}

void QSettingsDefaults::setBoolean(const std::string& key, bool value) {
    m_settings->setValue(qt(key), value);
}

std::optional<std::vector<std::string>> QSettingsDefaults::textList(const std::string& key) const {
    // An absent key and an empty list loaded from the file both read as an invalid value, so
    // contains() has to tell them apart: the first gives absent, the second an empty list.
    if (!m_settings->contains(qt(key)))
        return std::nullopt;
    const QVariant value = m_settings->value(qt(key));
    std::vector<std::string> list;
    switch (value.typeId()) {
        case QMetaType::QStringList:
            for (const QString& item : value.toStringList()) list.push_back(item.toStdString());
            return list;
        // The INI file cannot tell a one-item list from a text, and keeps an empty list as
        // an invalid value.
        case QMetaType::QString:
            list.push_back(value.toString().toStdString());
            return list;
        case QMetaType::UnknownType:
            return list;
        default:
            return std::nullopt;
    }
}

void QSettingsDefaults::setTextList(const std::string& key, const std::vector<std::string>& value) {
    QStringList list;
    for (const std::string& item : value) list.append(qt(item));
    m_settings->setValue(qt(key), list);
}

std::optional<std::string> QSettingsDefaults::bytes(const std::string& key) const {
    const QVariant value = m_settings->value(qt(key));
    // QSettings marks byte arrays in the file, so their type survives a reload; a plain string
    // under the key gives absent.
    if (value.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    const QByteArray data = value.toByteArray();
    // The size is passed on, so zero bytes inside the data do not cut it short.
    return std::string(data.constData(), static_cast<std::size_t>(data.size()));
}

void QSettingsDefaults::setBytes(const std::string& key, const std::string& value) {
    m_settings->setValue(qt(key), QByteArray(value.data(), static_cast<qsizetype>(value.size())));
}

// Takes the keys below this one too: removing "a" also removes "a/b".
void QSettingsDefaults::remove(const std::string& key) {
    m_settings->remove(qt(key));
}

bool QSettingsDefaults::flush() {
    m_settings->sync();
    // sync() returns nothing; a failed read or write shows in the status.
    return m_settings->status() == QSettings::NoError;
}

}  // namespace nocturo
