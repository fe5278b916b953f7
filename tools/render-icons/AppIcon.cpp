#include "AppIcon.h"

#include <QLinearGradient>
#include <QPainter>

#include "ui/NoxaGlyph.h"

namespace nocturo::AppIcon {

namespace {

// The figures in units of 1/128 of the icon at the large sizes; the scalable SVG uses them.
constexpr qreal kTileInset = 8;
constexpr qreal kTileRadius = 26;
constexpr qreal kGlyphInset = 18;
// Below 32 pixels a margin would leave the glyph too few pixels to be read.
constexpr int kSmall = 32;
constexpr qreal kSmallTileRadius = 22;
constexpr qreal kSmallGlyphInset = 6;

const QColor kTop(0x3a, 0x2c, 0x6e);
const QColor kBottom(0x16, 0x11, 0x2e);
const QColor kGlyph(0x9e, 0xde, 0x4d);

QRectF inset(int size, qreal units) {
    const qreal edge = size * units / 128.0;
    return QRectF(edge, edge, size - 2 * edge, size - 2 * edge);
}

}  // namespace

QRectF tile(int size) {
    return size < kSmall ? QRectF(0, 0, size, size) : inset(size, kTileInset);
}

QRectF glyph(int size) {
    return inset(size, size < kSmall ? kSmallGlyphInset : kGlyphInset);
}

void draw(QPainter& painter, int size) {
    const QRectF square = tile(size);
    const qreal radius = square.width() * (size < kSmall ? kSmallTileRadius : kTileRadius) / 112.0;
    QLinearGradient night(square.topLeft(), square.bottomLeft());
    night.setColorAt(0, kTop);
    night.setColorAt(1, kBottom);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(night);
    painter.drawRoundedRect(square, radius, radius);
    painter.restore();
    NoxaGlyph::draw(painter, glyph(size), kGlyph);
}

QImage image(int size) {
    QImage icon(size, size, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    draw(painter, size);
    painter.end();
    icon.setText(QStringLiteral("Description"), QString::fromLatin1(NoxaGlyph::accessibleName));
    return icon.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace nocturo::AppIcon
