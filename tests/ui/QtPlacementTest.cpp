// The placement's view of Qt's screens on the offscreen platform: coordinates turned once, and
// the click a host told.
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <optional>

#include "engine/PanelPlacement.h"
#include "ui/QtPlacement.h"

namespace nocturo {

class QtPlacementTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Hosts that do not know where the item was clicked send 0, 0; the pointer stands for it.
    void aClickAtTheOriginIsNoClick() {
        QtScreens screens;
        QCOMPARE(screens.click(), std::nullopt);
        screens.setClickPoint(QPoint(0, 0));
        QCOMPARE(screens.click(), std::nullopt);
        screens.setClickPoint(QPoint(0, 5));
        QVERIFY(screens.click().has_value());
    }

    // Pixel rows turn into the placement's upward y so that the screen covers its top and bottom
    // rows and the click's edge is found: the last row lies in a bottom bar, the first in a top
    // one.
    void rowsTurnUpwardsAndStayOnTheirScreen() {
        const QRect geometry = QGuiApplication::primaryScreen()->geometry();
        QtScreens screens;
        PanelPlacement placement{screens};
        const PlacementScreens::Screen screen = *screens.mainScreen();
        QCOMPARE(screen.frame, QtScreens::toPlacement(geometry));
        for (const QPoint& pixel : {geometry.topLeft(), geometry.bottomRight()}) {
            const PlacementPoint point = QtScreens::toPlacement(pixel);
            QVERIFY(placement.screenAt(point).has_value());
        }
        const PlacementPoint bottom = QtScreens::toPlacement(geometry.bottomLeft() + QPoint(9, 0));
        QCOMPARE(PanelPlacement::trayEdge(screen, bottom), TrayEdge::bottom);
        const PlacementPoint top = QtScreens::toPlacement(geometry.topLeft() + QPoint(9, 0));
        QCOMPARE(PanelPlacement::trayEdge(screen, top), TrayEdge::top);
        // A corner there and back is the same pixel.
        QCOMPARE(QtScreens::toQt(QtScreens::toPlacement(QPoint(120, 40))), QPoint(120, 40));
    }
};

}  // namespace nocturo

QTEST_MAIN(nocturo::QtPlacementTest)
#include "QtPlacementTest.moc"
