// Why an update check or install failed, with the sentence the panel shows and agents repeat.
//
//   UpdateProblem::offline().message();   // "Couldn't reach the update server. Check your ..."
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
        holdUnavailable
    };

    static UpdateProblem notInstalled() { return UpdateProblem(Kind::notInstalled, {}); }
    static UpdateProblem offline() { return UpdateProblem(Kind::offline, {}); }
    static UpdateProblem badArchive() { return UpdateProblem(Kind::badArchive, {}); }
    static UpdateProblem notNewer() { return UpdateProblem(Kind::notNewer, {}); }
    static UpdateProblem untrusted() { return UpdateProblem(Kind::untrusted, {}); }
    // After the new version is in place: the hand-off could not be stored, the restart could
    // not be started, or (run as a service) no hold could be taken outside the service for the
    // restart. This copy keeps running.
    static UpdateProblem sessionNotSaved() { return UpdateProblem(Kind::sessionNotSaved, {}); }
    static UpdateProblem restartNotStarted() { return UpdateProblem(Kind::restartNotStarted, {}); }
    static UpdateProblem holdUnavailable() { return UpdateProblem(Kind::holdUnavailable, {}); }
    // A file operation on the bundle or beside it failed; `sentence` says which and why.
    static UpdateProblem fileSystem(std::string sentence) {
        return UpdateProblem(Kind::fileSystem, std::move(sentence));
    }
    // "{what} {path}: {description of errno}." — e.g. "Can't write to /opt/Nocturo.app:
    // Permission denied."
    static UpdateProblem fileSystem(const std::string& what, const std::string& path, int error);

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] std::string message() const;

    bool operator==(const UpdateProblem&) const = default;

private:
    UpdateProblem(Kind kind, std::string text) : m_kind(kind), m_text(std::move(text)) {}
    Kind m_kind;
    std::string m_text;
};

}  // namespace nocturo
