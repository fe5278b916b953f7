// Compositing on X11: a compositing manager owns the selection _NET_WM_CM_S{screen} of the screen
// it composites (as the Extended Window Manager Hints have it), so the owner of that selection says
// whether one runs. Asked over the X connection of Qt's xcb platform; one round trip per call.
//
//   std::unique_ptr<Compositing> compositing = X11Compositing::forThisApplication();
//   bool blended = compositing->active();
#pragma once

#include <memory>
#include <string_view>

#include "engine/platform/Compositing.h"

struct xcb_connection_t;

namespace nocturo {

class X11Compositing final : public Compositing {
public:
    // The X11 one when the application runs on Qt's xcb platform, else one that always says
    // yes (Wayland composites every window; offscreen nothing is seen through).
    static std::unique_ptr<Compositing> forThisApplication();

    // The screen number of an X display name: 1 for ":0.1", 0 for ":0" or anything unparsable.
    static int screenOfDisplay(std::string_view display);

    X11Compositing(xcb_connection_t* connection, int screen);
    [[nodiscard]] bool active() const override;

private:
    xcb_connection_t* m_connection;
    unsigned m_selection = 0;  // the atom _NET_WM_CM_S{screen}; 0 when it could not be made
};

}  // namespace nocturo
