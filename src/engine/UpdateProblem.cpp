/*
 * Turns an update problem into the sentence shown to a person. Most kinds have fixed wording; the
 * others work the stored text into it, as a whole sentence for file-system problems or as a detail
 * such as the version.
 */
#include "engine/UpdateProblem.h"

#include <cstring>

namespace nocturo {

UpdateProblem UpdateProblem::fileSystem(const std::string& what, const std::string& path,
                                        int error) {
    // With "Can't create", "/opt/x" and EACCES this gives "Can't create /opt/x: Permission
    // denied." The full stop is added here, and the error must be an errno value taken before
    // another call changes it.
    return fileSystem(what + " " + path + ": " + std::strerror(error) + ".");
}

std::string UpdateProblem::message() const {
    switch (m_kind) {
        case Kind::notInstalled:
            return "This copy isn't an installed app, so it can't update itself.";
        case Kind::offline:
            return "Couldn't reach the update server. Check your connection and try again.";
        case Kind::badArchive:
            return "The download didn't contain Nocturo.";
        case Kind::notNewer:
            return "The download isn't newer than this version.";
        case Kind::untrusted:
            return "The download isn't signed by Nocturo's developer, so it wasn't installed.";
        case Kind::fileSystem:
            return m_text;
        // From here to holdUnavailable the exchange has already happened, so the sentences say
        // that the new version is in place.
        case Kind::sessionNotSaved:
            return "The new version is in place, but the running session couldn't be saved for "
                   "the restart, so this one keeps running until Nocturo is started again.";
        case Kind::restartNotStarted:
            return "The new version is in place, but the restart couldn't be started, so this "
                   "one keeps running until Nocturo is started again.";
        case Kind::holdUnavailable:
            return "The new version is in place, but the computer couldn't be kept awake across "
                   "the service's restart (" +
                   m_text + " failed), so this one keeps running until the service restarts.";
        case Kind::upToDate:
            return "You're up to date. Nocturo " + m_text + " is the latest version.";
        case Kind::alreadyUpdating:
            return "Nocturo is already updating.";
    }
    // Reached only for a value outside the cases above; it gives every path a return.
    return m_text;
}

}  // namespace nocturo
