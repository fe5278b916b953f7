#include "ui/NoxaGlyph.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>

namespace nocturo {

void NoxaGlyph::draw(QPainter& painter, const QRectF& rect, const QColor& color) {
    // Every figure is in units of 1/18 of the width, from the top-left corner, y down.
    const qreal u = rect.width() / 18.0;
    auto at = [&](qreal x, qreal y) { return QPointF(rect.left() + x * u, rect.top() + y * u); };

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);

    // The screen's outline.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color, 1.5 * u, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.drawRoundedRect(QRectF(at(1.5, 3.2), QSizeF(15 * u, 11.6 * u)), 3.2 * u, 3.2 * u);

    // A closed eye on the left, and a bar with three ticks below: one path, stroked once.
    QPainterPath strokes;
    auto segment = [&](qreal x1, qreal y1, qreal x2, qreal y2) {
        strokes.moveTo(at(x1, y1));
        strokes.lineTo(at(x2, y2));
    };
    segment(5.1, 5.8, 7.7, 8.4);
    segment(7.7, 5.8, 5.1, 8.4);
    segment(5.8, 11.4, 12.2, 11.4);
    segment(7.1, 10.6, 7.1, 12.2);
    segment(9.0, 10.6, 9.0, 12.2);
    segment(10.9, 10.6, 10.9, 12.2);
    painter.setPen(QPen(color, 1.15 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(strokes);

    // The open eye on the right, level with the closed one.
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(at(10.45, 5.85), QSizeF(2.5 * u, 2.5 * u)));
    painter.restore();
}

QImage NoxaGlyph::image(qreal size, std::optional<QColor> color, qreal devicePixelRatio) {
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(devicePixelRatio);
    QPainter painter(&image);
    draw(painter, QRectF(0, 0, size, size), color.value_or(QColor(Qt::black)));
    painter.end();
    image.setText(QStringLiteral("Description"), QString::fromLatin1(accessibleName));
    return image;
}

}  // namespace nocturo
