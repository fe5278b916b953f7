/*
 * Makes the app open at login by keeping a desktop entry in the user's autostart folder. The entry
 * carries a marker key that holds the bundle's path: its presence shows that the file is the app's
 * own, and its value which copy it starts. Registering and unregistering read the file first and
 * leave one without the marker alone. status() parses the same file each time, so a change made by
 * another program counts at once. An empty entry path means that no config folder was found.
 */
#include "platform/linux/XdgAutostart.h"
#include "core/UniqueFd.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace nocturo {

namespace {

namespace fs = std::filesystem;

const char* const kGroup = "[Desktop Entry]";

std::string errorText(int error) {
    return std::generic_category().message(error);
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    // A carriage return is cut at the end as well, so a line ending in CR LF gives the same value
    // as one ending in LF.
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The escapes of a desktop-entry string value and the characters they stand for.
constexpr std::pair<char, char> kEscapes[] = {
    {'s', ' '}, {'n', '\n'}, {'t', '\t'}, {'r', '\r'}, {'\\', '\\'}};

// Undoes escapeValue(). A backslash before an unlisted character, or at the very end, is kept as
// it stands.
std::string unescapeValue(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        const auto* escape = std::find_if(std::begin(kEscapes), std::end(kEscapes), [&](auto e) {
            return c == '\\' && i + 1 < value.size() && e.first == value[i + 1];
        });
        if (escape == std::end(kEscapes)) {
            out += c;
            continue;
        }
        out += escape->second;
        // Skips the character after the backslash, so that the second of two backslashes does not
        // start an escape of its own.
        ++i;
    }
    return out;
}

std::string escapeValue(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // A space is escaped only in front, where it would be taken for the space around "=".
        const auto* escape = std::find_if(std::begin(kEscapes), std::end(kEscapes), [&](auto e) {
            // " a b" becomes "\sa b": the inner space stays as it is.
            return e.second == c && (c != ' ' || i == 0);
        });
        if (escape == std::end(kEscapes)) {
            out += c;
            continue;
        }
        out += '\\';
        out += escape->first;
    }
    return out;
}

// One Exec argument: in double quotes with ", `, $ and \ escaped, % doubled (a literal, not a
// field code), then escaped as a string value, so "\" ends up as four backslashes.
std::string execArgument(const std::string& argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        // The backslash added here is itself doubled by escapeValue(), so $ ends up as \\$ in the
        // file. A reader undoes the two layers in the opposite order, string escapes first.
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return escapeValue(quoted);
}

// The keys of the [Desktop Entry] group, unescaped; localized keys ("Name[de]") included as
// written.
std::map<std::string, std::string> desktopEntryKeys(const std::string& text) {
    std::map<std::string, std::string> keys;
    bool inGroup = false;
    std::size_t start = 0;
    // A last line without a newline is still read. After a final newline the loop sees one more,
    // empty line and skips it.
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            // Any other group header ends the reading of keys, so a "Name" in a later group is not
            // mixed in.
            inGroup = line == kGroup;
            continue;
        }
        // Split at the first "=", so the value may itself contain more of them.
        const auto equals = line.find('=');
        if (!inGroup || equals == std::string::npos)
            continue;
        const std::string key = trim(line.substr(0, equals));
        // The first of duplicate keys wins, as in the common parsers.
        keys.emplace(key, unescapeValue(trim(line.substr(equals + 1))));
    }
    return keys;
}

// A missing key is neither true here nor false in isFalse(), so an entry that leaves a switch out
// keeps its default.
bool isTrue(const std::optional<std::string>& value) {
    return value == "true" || value == "1";
}
bool isFalse(const std::optional<std::string>& value) {
    return value == "false" || value == "0";
}

std::optional<std::string> lookup(const std::map<std::string, std::string>& keys,
                                  const std::string& key) {
    const auto found = keys.find(key);
    if (found == keys.end())
        return std::nullopt;
    return found->second;
}

// The file's text; nothing when it does not exist; the errno when it cannot be read.
noxa::Result<std::optional<std::string>, int> readFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? noxa::Result<std::optional<std::string>, int>(std::nullopt)
                               : noxa::Result<std::optional<std::string>, int>(errno);
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved before close(), which may overwrite errno.
            const int error = errno;
            ::close(fd);
            return error;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return std::optional<std::string>(std::move(text));
}

// Creates `folder` (and missing parents) private to the user, as the XDG folders should be.
int makeFolder(const fs::path& folder) {
    std::error_code error;
    if (fs::is_directory(folder, error))
        return 0;
    // Parents are made first, from the top down. The root folder is its own parent, and the
    // comparison stops the recursion there.
    if (folder.has_parent_path() && folder.parent_path() != folder) {
        if (const int parentError = makeFolder(folder.parent_path()))
            return parentError;
    }
    // EEXIST counts as success because another process may have made the folder since the check
    // above.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;
    return 0;
}

// Writes `text` to `path` through a temporary file in the same folder and a rename, so that a
// session manager reading it sees the old entry or the new one, never a part.
int writeAtomically(const std::string& path, const std::string& text) {
    const fs::path target(path);
    // Kept in the target's folder because rename() cannot cross file systems.
    std::string temp = (target.parent_path() / ".nocturo.desktop.XXXXXX").string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = 0;
    // mkostemp() creates the file readable by its owner only, hence the new mode. fsync() comes
    // before the rename so that a crash cannot leave the final name on a file whose text never
    // reached the disk.
    if (::fchmod(fd, 0644) != 0 || !noxa::writeAll(fd, text) || ::fsync(fd) != 0)
        error = errno;
    // A close error counts too, but does not replace an earlier one, which names the first cause.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0)
        ::unlink(temp.c_str());
    return error;
}

}  // namespace

XdgAutostart::XdgAutostart(std::string configHome, std::string bundlePath)
    : m_configHome(std::move(configHome)), m_bundlePath(std::move(bundlePath)) {
    // Without an absolute config folder there is no place for the entry.
    if (!m_configHome.empty() && m_configHome[0] == '/')
        m_entryPath = (fs::path(m_configHome) / "autostart" / "nocturo.desktop").string();
}

// Tries the XDG variable, then the home folder, then the user database. Relative values are passed
// over, and an empty result means none was absolute.
std::string XdgAutostart::configHome(const char* xdgConfigHome, const char* home) {
    if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/')
        return xdgConfigHome;
    if (home != nullptr && home[0] == '/')
        return std::string(home) + "/.config";
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return std::string(found->pw_dir) + "/.config";
    return {};
}

// "/opt/Nocturo.app/Contents/MacOS/Nocturo" gives "/opt/Nocturo.app". A path of another form gives
// an empty string, as does a bundle named just ".app".
std::string XdgAutostart::bundleOfExecutable(const std::string& executable) {
    const fs::path macos = fs::path(executable).parent_path();
    const fs::path contents = macos.parent_path();
    const fs::path bundle = contents.parent_path();
    const std::string name = bundle.filename().string();
    if (macos.filename() != "MacOS" || contents.filename() != "Contents" || name.size() <= 4 ||
        name.compare(name.size() - 4, 4, ".app") != 0)
        return {};
    return bundle.string();
}

std::string XdgAutostart::executablePath() const {
    return (fs::path(m_bundlePath) / "Contents" / "MacOS" / "Nocturo").string();
}

bool XdgAutostart::isInstalledBundle() const {
    // Builds the executable's path and takes the bundle from it again; only a path in plain form
    // survives this. "/opt/Nocturo.app/" fails because it comes back without the final slash.
    if (m_bundlePath.empty() || m_bundlePath[0] != '/' ||
        bundleOfExecutable(executablePath()) != m_bundlePath)
        return false;
    struct stat info {};
    return ::stat(executablePath().c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(executablePath().c_str(), X_OK) == 0;
}

// Exec is a command line and needs the argument quoting; TryExec is a plain path and gets only the
// string escapes. The marker is escaped likewise, so that reading it back gives exactly
// m_bundlePath.
std::string XdgAutostart::entryText() const {
    return std::string(kGroup) +
           "\n"
           "Type=Application\n"
           "Name=Nocturo\n"
           "Comment=Keeps the computer awake while long work goes on\n"
           "Exec=" +
           execArgument(executablePath()) + "\nTryExec=" + escapeValue(executablePath()) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n" +
           kMarkerKey + "=" + escapeValue(m_bundlePath) + "\n";
}

LoginItemStatus XdgAutostart::status() const {
    if (!isInstalledBundle())
        return LoginItemStatus::notFound;
    if (m_entryPath.empty())
        return LoginItemStatus::notRegistered;
    const auto text = readFile(m_entryPath);
    if (!text || !*text)
        return LoginItemStatus::notRegistered;
    const auto keys = desktopEntryKeys(**text);
    // An entry that starts another copy, or has no marker, does not count as this copy's
    // registration.
    const bool startsThisCopy = lookup(keys, kMarkerKey) == m_bundlePath;
    // Either key can switch the entry off while the file stays in place.
    const bool switchedOff =
        isTrue(lookup(keys, "Hidden")) || isFalse(lookup(keys, "X-GNOME-Autostart-enabled"));
    return startsThisCopy && !switchedOff ? LoginItemStatus::enabled
                                          : LoginItemStatus::notRegistered;
}

// An empty result means success, a string is the message of the failure. An entry with the marker
// is rewritten even if it names another copy or was switched off, so registering moves it to this
// copy and turns it on.
noxa::Status<std::string> XdgAutostart::registerApp() {
    if (!isInstalledBundle())
        return std::string(
            "This copy of Nocturo is not an installed app bundle, so it cannot open at login.");
    if (m_entryPath.empty())
        return std::string(
            "Nocturo could not find your config folder, so it cannot open at login.");
    const auto existing = readFile(m_entryPath);
    if (!existing)
        return "Could not read " + m_entryPath + ": " + errorText(existing.error()) + ".";
    // An existing but empty file has no marker either and is left alone.
    if (*existing && !desktopEntryKeys(**existing).count(kMarkerKey))
        return m_entryPath + " belongs to another program; Nocturo left it unchanged.";
    if (const int error = makeFolder(fs::path(m_entryPath).parent_path()))
        return "Could not create " + fs::path(m_entryPath).parent_path().string() + ": " +
               errorText(error) + ".";
    if (const int error = writeAtomically(m_entryPath, entryText()))
        return "Could not write " + m_entryPath + ": " + errorText(error) + ".";
    return {};
}

noxa::Status<std::string> XdgAutostart::unregisterApp() {
    if (m_entryPath.empty())
        return {};
    const auto existing = readFile(m_entryPath);
    if (!existing)
        return "Could not read " + m_entryPath + ": " + errorText(existing.error()) + ".";
    // Having nothing to remove is a success. Only the marker's presence is checked, not its value,
    // so an entry made by another copy is removed too.
    if (!*existing || !desktopEntryKeys(**existing).count(kMarkerKey))
        return {};
    // If the file vanished after it was read, the aim is reached, so ENOENT is no failure.
    if (::unlink(m_entryPath.c_str()) != 0 && errno != ENOENT)
        return "Could not remove " + m_entryPath + ": " + errorText(errno) + ".";
    return {};
}

void XdgAutostart::openSettings() {}

}  // namespace nocturo
