// The tray item's pictures, drawn from the glyph in the colour TrayColors chose for the bar, at
// the sizes trays use, and the name of the installed symbolic icon that hosts recolour.
#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>

#include <vector>

namespace nocturo {

namespace TrayIcons {

inline constexpr int sizes[] = {16, 22, 24, 32, 48, 64};
// Installed with the app's icons (hicolor/symbolic/apps).
inline constexpr const char* symbolicName = NOCTURO_BUNDLE_ID "-symbolic";

// The glyph at every tray size in `color`.
std::vector<QImage> images(const QColor& color);
QIcon icon(const QColor& color);

}  // namespace TrayIcons
}  // namespace nocturo
