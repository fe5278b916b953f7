// Small helpers every view shares: our UTF-8 texts as Qt's, fonts by pixel size (the sizes the
// views give are the points of a 1× screen), the line breaking of wrapping sentences, and a colour
// as a style-sheet value.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include <string>
#include <string_view>

namespace nocturo::ui {

inline QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline QString qs(const std::string& text) {
    return qs(std::string_view(text));
}

inline QFont pixelFont(int pixels, QFont::Weight weight = QFont::Normal) {
    QFont font;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// A wrapping sentence whose last word never stands alone on a line ("… stays / awake."): the
// space before it becomes a no-break space. A long last word (a path) is left free to wrap.
inline QString withoutLoneLastWord(QString text) {
    const qsizetype space = text.lastIndexOf(QLatin1Char(' '));
    if (space <= 0 || text.size() - space > 16 || text.indexOf(QLatin1Char(' ')) == space)
        return text;
    text[space] = QChar(0x00A0);
    return text;
}

inline QString css(const QColor& color) {
    return color.name(QColor::HexArgb);
}

}  // namespace nocturo::ui
