/*
 * Draws the glyph at each tray size in one colour, as separate images for a tray host or as one
 * QIcon that holds them as pixmaps.
 */
#include "ui/TrayIcons.h"

#include <QPixmap>

#include "ui/NoxaGlyph.h"

namespace nocturo::TrayIcons {

std::vector<QImage> images(const QColor& color) {
    std::vector<QImage> all;
    for (const int size : sizes)
        all.push_back(NoxaGlyph::image(size, color, 1.0).convertToFormat(QImage::Format_ARGB32));
    return all;
}

QIcon icon(const QColor& color) {
    QIcon icon;
    for (const QImage& image : images(color)) icon.addPixmap(QPixmap::fromImage(image));
    return icon;
}

}  // namespace nocturo::TrayIcons
