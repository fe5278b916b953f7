// The tray app over a tray host that records what it is told: the icon for the bar the desktop
// describes, redrawn when the desktop's looks change, the menu's rows, and what a chosen row or a
// click does. The engine's parts on the fake platform stand behind it.
#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>
#include <vector>

#include "engine/platform/Compositing.h"
#include "platform/fake/FakeApp.h"
#include "platform/fake/FakeDesktopAppearance.h"
#include "tests/engine/TestSupport.h"
#include "ui/PanelWindow.h"
#include "ui/TrayApp.h"
#include "ui/TrayHost.h"
#include "ui/TrayIcons.h"

namespace nocturo {

// Keeps the last of everything, and the events to play back.
class RecordingTrayHost final : public TrayHost {
public:
    struct Seen {
        Events events;
        QString themedName;
        std::vector<QImage> images;
        QString label;
        QString toolTip;
        std::vector<TrayMenuItem> menu;
        int iconCalls = 0;
        bool shown = false;
    };
    explicit RecordingTrayHost(Seen& seen) : m_seen(seen) {}

    void setEvents(Events events) override { m_seen.events = std::move(events); }
    void setIcon(const QString& themedName, const std::vector<QImage>& images) override {
        m_seen.themedName = themedName;
        m_seen.images = images;
        ++m_seen.iconCalls;
    }
    void setLabel(const QString& label, const QString&) override { m_seen.label = label; }
    void setToolTip(const QString& sentence) override { m_seen.toolTip = sentence; }
    void setMenu(const std::vector<TrayMenuItem>& items) override { m_seen.menu = items; }
    void show() override { m_seen.shown = true; }

private:
    Seen& m_seen;
};

class TrayAppTest final : public QObject {
    Q_OBJECT

    struct Rig {
        test::TempDir temp;
        noxa::Mailbox mailbox{temp.path() + "/mailbox"};
        FakePlatform platform{test::kStart};
        FakeApp app{platform, mailbox, test::newYork()};
        FakeDesktopAppearance appearance;
        AlwaysCompositing compositing;
        RecordingTrayHost::Seen seen;
        std::unique_ptr<TrayApp> tray;

        explicit Rig(const AppearanceFacts& facts) {
            appearance.set(facts);
            app.startServing();
            tray = std::make_unique<TrayApp>(app.panelParts(), platform.loop, platform.defaults,
                                             appearance, compositing,
                                             std::make_unique<RecordingTrayHost>(seen));
            tray->start();
        }
        // The colour of the glyph's dot (at 11.7, 7.1 of 18 units) in the 22-pixel image.
        QRgb dot() const {
            for (const QImage& image : seen.images) {
                if (image.width() == 22)
                    return image.pixel(qRound(11.7 * 22 / 18), qRound(7.1 * 22 / 18)) & 0xffffff;
            }
            return 0;
        }
    };

    static constexpr QRgb rgb(Rgb color) {
        return qRgb(color.red, color.green, color.blue) & 0xffffff;
    }

private Q_SLOTS:
    void theIconIsDrawnForTheBarAndThemedWhileOff() {
        Rig rig({DesktopKind::gnome, false, std::nullopt, false});
        QVERIFY(rig.seen.shown);
        QCOMPARE(rig.seen.themedName, QString::fromLatin1(TrayIcons::symbolicName));
        // GNOME's bar is dark even in the light scheme.
        QCOMPARE(rig.dot(), rgb(TrayColors::lightGlyph));
        QCOMPARE(rig.seen.toolTip, QStringLiteral("Nocturo off"));

        QVERIFY(rig.app.keeper.startFor("2h").ok());
        QCOMPARE(rig.seen.themedName, QString());  // only the drawn green says "on"
        QCOMPARE(rig.dot(), rgb(TrayColors::onGreen));
        QCOMPARE(rig.seen.label, QStringLiteral("2h"));
    }

    void aChangeOfTheDesktopsLooksRedrawsAtOnce() {
        Rig rig({DesktopKind::kde, std::nullopt, false, false});
        QCOMPARE(rig.dot(), rgb(TrayColors::darkGlyph));
        QVERIFY(!rig.tray->theme().isDark());
        const int calls = rig.seen.iconCalls;

        rig.appearance.set({DesktopKind::kde, std::nullopt, true, false});
        QCOMPARE(rig.dot(), rgb(TrayColors::lightGlyph));
        QVERIFY(rig.tray->theme().isDark());
        QCOMPARE(rig.seen.iconCalls, calls + 1);
        // The same facts again draw nothing anew.
        rig.appearance.set({DesktopKind::kde, std::nullopt, true, false});
        QCOMPARE(rig.seen.iconCalls, calls + 1);
    }

    void theMenuFollowsTheSessionAndItsRowsAct() {
        Rig rig({DesktopKind::gnome, std::nullopt, std::nullopt, false});
        auto has = [&](int id) {
            for (const TrayMenuItem& item : rig.seen.menu) {
                if (item.id == id)
                    return true;
            }
            return false;
        };
        QVERIFY(!has(TrayMenuModel::turnOffId));

        rig.seen.events.menuChosen(TrayMenuModel::startId(3));  // "4h"
        QVERIFY(rig.app.keeper.isOn());
        QCOMPARE(rig.app.keeper.activeChoice().get(), std::optional<std::string>("4h"));
        QVERIFY(has(TrayMenuModel::turnOffId));
        QCOMPARE(rig.seen.menu.front().label, rig.tray->model().state().headline);

        rig.seen.events.menuChosen(TrayMenuModel::turnOffId);
        QVERIFY(!rig.app.keeper.isOn());
        QVERIFY(!has(TrayMenuModel::turnOffId));

        QSignalSpy quit(rig.tray.get(), &TrayApp::quitRequested);
        rig.seen.events.menuChosen(TrayMenuModel::quitId);
        QCOMPARE(quit.count(), 1);
    }

    void openingTheMenusPanelRowShowsThePanelAndAMiddleClickTogglesIt() {
        Rig rig({DesktopKind::gnome, std::nullopt, std::nullopt, false});
        rig.seen.events.menuChosen(TrayMenuModel::openId);
        QVERIFY(rig.tray->window().isVisible());
        rig.seen.events.secondaryActivated(QPoint(600, 10));
        QVERIFY(!rig.tray->window().isVisible());
        rig.seen.events.secondaryActivated(QPoint(600, 10));
        QVERIFY(rig.tray->window().isVisible());
    }
};

}  // namespace nocturo

QTEST_MAIN(nocturo::TrayAppTest)
#include "TrayAppTest.moc"
