// What the desktop says about its looks: which desktop it is, the colour scheme the desktop
// portal asks for, the desktop's own colour scheme (where it has one apart from the portal) and
// the toolkit palette's lightness. TrayColors turns these facts into the tray's colours; the
// panel's theme follows them too.
//
//   DesktopAppearance& appearance = ...;
//   auto subscription = appearance.observe([&] { redraw(appearance.facts()); });
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "engine/platform/Subscription.h"

namespace nocturo {

enum class DesktopKind { gnome, kde, xfce, other };

struct AppearanceFacts {
    DesktopKind desktop = DesktopKind::other;
    // The portal's "color-scheme": dark, light, or none (no portal, or no preference).
    std::optional<bool> portalDark;
    // The desktop's own colour scheme (KDE's, for its panel): dark, light, or none when unknown.
    std::optional<bool> desktopDark;
    // The lightness of the toolkit palette's window colour, the last resort.
    bool paletteDark = false;
    bool operator==(const AppearanceFacts&) const = default;
};

class DesktopAppearance {
public:
    virtual ~DesktopAppearance() = default;
    // The facts of now; what is not known yet is none.
    [[nodiscard]] virtual AppearanceFacts facts() const = 0;
    // Calls `changed` after any of the facts changed, until the subscription goes.
    [[nodiscard]] virtual std::unique_ptr<Subscription> observe(std::function<void()> changed) = 0;
};

}  // namespace nocturo
