/*
 * Finds out whether windows are being composited by asking the X server who owns one selection.
 * The constructor looks up the selection's atom once, and active() then asks for its owner on each
 * call, so a manager that starts or stops later is noticed. Where an answer cannot be had, it
 * assumes compositing.
 */
#include "platform/linux/X11Compositing.h"

#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>
#include <QGuiApplication>

#include <charconv>
#include <cstdlib>
#include <string>

namespace nocturo {

std::unique_ptr<Compositing> X11Compositing::forThisApplication() {
#if QT_CONFIG(xcb)
    if (auto* x11 =
            qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
        if (xcb_connection_t* connection = x11->connection()) {
            const char* display = std::getenv("DISPLAY");
            return std::make_unique<X11Compositing>(connection,
                                                    screenOfDisplay(display ? display : ""));
        }
    }
#endif
    return std::make_unique<AlwaysCompositing>();
}

int X11Compositing::screenOfDisplay(std::string_view display) {
    const std::size_t colon = display.rfind(':');
    const std::size_t dot = display.rfind('.');
    // A dot before the colon belongs to the host name, so "a.b:0" gives screen 0.
    if (colon == std::string_view::npos || dot == std::string_view::npos || dot < colon)
        return 0;
    int screen = 0;
    const char* first = display.data() + dot + 1;
    const char* last = display.data() + display.size();
    const auto [end, error] = std::from_chars(first, last, screen);
    // The whole rest must be a number: ":0.1" gives 1, while ":0." and ":0.1x" give 0.
    return error == std::errc() && end == last && first != last ? screen : 0;
}

X11Compositing::X11Compositing(xcb_connection_t* connection, int screen)
    : m_connection(connection) {
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    // The 0 passed as only_if_exists creates the atom if need be, so a manager started later can
    // still be found.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        m_connection,
        xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(name.size()), name.c_str()),
        nullptr);
    if (reply) {
        m_selection = reply->atom;
        std::free(reply);
    }
}

bool X11Compositing::active() const {
    if (m_selection == 0)
        return true;  // not known: draw as most desktops composite today
    xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
        m_connection, xcb_get_selection_owner(m_connection, m_selection), nullptr);
    if (!reply)
        return true;
    const bool owned = reply->owner != XCB_NONE;
    // XCB hands over the reply as malloc'ed memory, so the owner is read first and the reply freed
    // here.
    std::free(reply);
    return owned;
}

}  // namespace nocturo
