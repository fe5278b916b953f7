/*
 * Counts each call before deciding its result, so failed attempts count too, and a set error
 * leaves the status as it was.
 */
#include "platform/fake/FakeLoginItems.h"

namespace nocturo {

noxa::Status<std::string> FakeLoginItems::registerApp() {
    ++m_registerCalls;
    if (m_registerError)
        return *m_registerError;
    m_status = m_registerResult;
    return {};
}

noxa::Status<std::string> FakeLoginItems::unregisterApp() {
    ++m_unregisterCalls;
    if (m_unregisterError)
        return *m_unregisterError;
    m_status = LoginItemStatus::notRegistered;
    return {};
}

}  // namespace nocturo
