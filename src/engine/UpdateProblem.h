// Why an update did not happen, with the sentence the panel shows and agents repeat: a failure,
// or one of the two outcomes that are none (nothing newer, another update running).
//
//   UpdateProblem::offline().message();   // "Couldn't reach the update server. Check your ..."
//   UpdateProblem::upToDate("1.4").failed();   // false
#pragma once

#include <string>
#include <utility>

namespace nocturo {

class UpdateProblem final {
public:
    enum class Kind {
        notInstalled,
        offline,
        badArchive,
        notNewer,
        untrusted,
        fileSystem,
        sessionNotSaved,
        restartNotStarted,
        holdUnavailable,
        upToDate,
        alreadyUpdating
    };

    static UpdateProblem notInstalled() { return UpdateProblem(Kind::notInstalled, {}); }
    static UpdateProblem offline() { return UpdateProblem(Kind::offline, {}); }
    static UpdateProblem badArchive() { return UpdateProblem(Kind::badArchive, {}); }
    static UpdateProblem notNewer() { return UpdateProblem(Kind::notNewer, {}); }
    static UpdateProblem untrusted() { return UpdateProblem(Kind::untrusted, {}); }
    // After the new version is in place: the hand-off could not be stored, the restart could
    // not be started, or (run as a service) no hold could be taken outside the service for the
    // restart with `tool`, the platform's way to hold it there. This copy keeps running.
    static UpdateProblem sessionNotSaved() { return UpdateProblem(Kind::sessionNotSaved, {}); }
    static UpdateProblem restartNotStarted() { return UpdateProblem(Kind::restartNotStarted, {}); }
    static UpdateProblem holdUnavailable(std::string tool) {
        return UpdateProblem(Kind::holdUnavailable, std::move(tool));
    }
    // Not failures: the running copy, of `version`, is the latest; another update runs.
    static UpdateProblem upToDate(std::string version) {
        return UpdateProblem(Kind::upToDate, std::move(version));
    }
    static UpdateProblem alreadyUpdating() { return UpdateProblem(Kind::alreadyUpdating, {}); }
    // A file operation on the bundle or beside it failed; `sentence` says which and why.
    static UpdateProblem fileSystem(std::string sentence) {
        return UpdateProblem(Kind::fileSystem, std::move(sentence));
    }
    // "{what} {path}: {description of errno}." — e.g. "Can't write to /opt/Nocturo.app:
    // Permission denied."
    static UpdateProblem fileSystem(const std::string& what, const std::string& path, int error);

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] std::string message() const;
    // False for `upToDate` and `alreadyUpdating`, after which nothing has changed.
    [[nodiscard]] bool failed() const {
        return m_kind != Kind::upToDate && m_kind != Kind::alreadyUpdating;
    }

    bool operator==(const UpdateProblem&) const = default;

private:
    UpdateProblem(Kind kind, std::string text) : m_kind(kind), m_text(std::move(text)) {}
    Kind m_kind;
    std::string m_text;
};

}  // namespace nocturo
