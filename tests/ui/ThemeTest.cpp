// The theme's colours for either appearance, and the glyph at any pixel ratio.
#include <QSignalSpy>
#include <QTest>

#include "ui/NoxaGlyph.h"
#include "ui/Theme.h"

namespace nocturo {

class ThemeTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void productColoursFollowTheAppearance() {
        Theme theme;
        QCOMPARE(theme.noxa(), Theme::rgb(0.30, 0.55, 0.12));
        QCOMPARE(theme.grave(), Theme::rgb(0.42, 0.28, 0.70));
        QSignalSpy changed(&theme, &Theme::changed);
        theme.setDark(true);
        theme.setDark(true);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(theme.noxa(), Theme::rgb(0.62, 0.87, 0.30));
        QCOMPARE(theme.grave(), Theme::rgb(0.66, 0.53, 0.95));
        QCOMPARE(theme.noxa().alphaF(), 1.0f);
    }

    // The table a person can check: every pair of colours the views draw one on the other, in
    // both appearances, with its ratio; each reaches its least (4.5:1 text, 3:1 parts).
    void everyPairInTheContrastTableIsLegible_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void everyPairInTheContrastTableIsLegible() {
        QFETCH(bool, dark);
        const Theme theme(dark);
        const std::vector<Theme::ContrastPair> pairs = theme.contrastPairs();
        QVERIFY(pairs.size() >= 20);
        for (const Theme::ContrastPair& pair : pairs) {
            const double ratio = Theme::contrast(pair.foreground, pair.background);
            qInfo("%-5s %-52s %s on %s  %5.2f:1 (needs %.1f)", dark ? "dark" : "light", pair.what,
                  qPrintable(pair.foreground.name()), qPrintable(pair.background.name()), ratio,
                  pair.minimum);
            QVERIFY2(pair.foreground.alpha() == 255 && pair.background.alpha() == 255, pair.what);
            QVERIFY2(ratio >= pair.minimum, pair.what);
        }
    }

    void theRatioIsWcags() {
        QCOMPARE(Theme::contrast(Qt::black, Qt::white), 21.0);
        QCOMPARE(Theme::contrast(Qt::white, Qt::black), 21.0);
        QCOMPARE(Theme::contrast(QColor(118, 118, 118), Qt::white) >= 4.5, true);  // the known edge
        QCOMPARE(Theme::contrast(QColor(119, 119, 119), Qt::white) < 4.5, true);
    }

    void theSelectedSegmentIsLighterThanItsTrack() {
        for (const bool dark : {false, true}) {
            const Theme theme(dark);
            QVERIFY(Theme::luminance(theme.raised()) > Theme::luminance(theme.control()));
        }
    }

    void paletteLightnessDecidesWithoutAPortal() {
        QVERIFY(Theme::isDarkWindow(QColor(30, 30, 30)));
        QVERIFY(!Theme::isDarkWindow(QColor(239, 239, 239)));
    }

    void glyphIsCrispAtAnyPixelRatio() {
        const QImage one = NoxaGlyph::image(18, std::nullopt, 1.0);
        const QImage two = NoxaGlyph::image(18, std::nullopt, 2.0);
        QCOMPARE(one.size(), QSize(18, 18));
        QCOMPARE(two.size(), QSize(36, 36));  // drawn at the pixel ratio, not scaled up
        QCOMPARE(two.devicePixelRatio(), 2.0);
        QCOMPARE(two.text(QStringLiteral("Description")), QStringLiteral("Nocturo"));
        // The template is black where it draws: the dot of the open eye, at (11.7, 7.1) units.
        QCOMPARE(QColor(two.pixel(qRound(11.7 * 2), qRound(7.1 * 2))).rgb() & 0xffffff, 0u);
        QCOMPARE(qAlpha(two.pixel(qRound(11.7 * 2), qRound(7.1 * 2))), 255);
        // Inside the screen's outline, away from every stroke, nothing is drawn.
        QCOMPARE(qAlpha(two.pixel(qRound(14.5 * 2), qRound(12.5 * 2))), 0);
        const QColor green = Theme::rgb(0.30, 0.55, 0.12);
        const QImage tinted = NoxaGlyph::image(18, green, 1.0);
        QCOMPARE(QColor(tinted.pixel(11, 7)).rgb(), green.rgb());
    }
};

}  // namespace nocturo

QTEST_MAIN(nocturo::ThemeTest)
#include "ThemeTest.moc"
