// The panel driven by mouse and keyboard, over a serving controller on the fake platform.
#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "ControllerFixture.h"
#include "Controls.h"
#include "ForeignWords.h"
#include "PanelModel.h"
#include "PanelView.h"
#include "PanelWindow.h"
#include "Theme.h"
#include "WidgetTexts.h"

namespace nocturo {

class PanelViewTest final : public QObject {
    Q_OBJECT

    // Made anew for each test function.
    struct Rig {
        test::TempDir temp;
        noxa::Mailbox mailbox{temp.path() + "/mailbox"};
        FakePlatform platform{test::kStart};
        AwakeController controller{platform.services(mailbox, test::newYork())};
        Theme theme;
        PanelModel model{controller, platform.loop, platform.defaults};
        PanelView view{model, theme};
        std::vector<std::unique_ptr<Subscription>> redraw;

        Rig() {
            controller.start(true);
            redraw = model.observe([this] { view.render(); });
            view.show();
            view.opened();
        }
        template <typename T>
        T* find(const char* name) {
            T* found = view.findChild<T*>(QString::fromLatin1(name));
            if (!found)
                qFatal("no control named %s", name);
            return found;
        }
        QString fieldMessage() {
            auto* label = find<QLabel>("fieldMessage");
            return label->isVisible() ? label->text() : QString();
        }
    };
    std::unique_ptr<Rig> rig;

    // Saves a picture of the panel when pictures are asked for (NOCTURO_SNAPSHOT_DIR).
    void picture(const QString& name) {
        const QString folder = qEnvironmentVariable("NOCTURO_SNAPSHOT_DIR");
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        rig->view.adjustSize();
        QVERIFY(rig->view.grab().save(folder + "/" + name + ".png", "PNG"));
    }

private Q_SLOTS:
    void init() { rig = std::make_unique<Rig>(); }
    void cleanup() { rig.reset(); }

    void clickingAChipStartsItAndHighlightsIt() {
        auto* chip = rig->find<QPushButton>("chip-2h");
        QTest::mouseClick(chip, Qt::LeftButton);
        QVERIFY(rig->controller.isOn());
        QCOMPARE(rig->controller.activeChoice().get(), std::optional<std::string>("2h"));
        QVERIFY(chip->isChecked());
        QVERIFY(!rig->find<QPushButton>("chip-1h")->isChecked());
        QVERIFY(rig->find<ToggleSwitch>("keepAwake")->isChecked());
        QCOMPARE(rig->find<QLabel>("headline")->text(),
                 QString::fromUtf8("Awake until 12:00\u00A0PM\u00A0· 2h left"));
    }

    void returnInTheFieldStartsOrShowsTheRefusal() {
        auto* field = rig->find<QLineEdit>("timeField");
        QCOMPARE(field->placeholderText(), QStringLiteral("Or type a time: 10h, 90m, 6pm"));
        QTest::keyClicks(field, QStringLiteral("10"));
        QCOMPARE(rig->fieldMessage(), QString());  // a bare number previews nothing
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(!rig->controller.isOn());
        const QString refusal = rig->fieldMessage();
        QVERIFY(!refusal.isEmpty());
        QCOMPARE(field->text(), QStringLiteral("10"));

        QTest::keyClicks(field, QStringLiteral("m"));  // typing removes the red line
        QCOMPARE(rig->fieldMessage(), QStringLiteral("Press Return to start · ends 10:10 AM"));
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(rig->controller.isOn());
        QCOMPARE(field->text(), QString());
        QCOMPARE(rig->fieldMessage(), QString());
    }

    void emptyReturnDoesNothing() {
        auto* field = rig->find<QLineEdit>("timeField");
        QTest::keyClicks(field, QStringLiteral("   "));
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(!rig->controller.isOn());
        QCOMPARE(rig->fieldMessage(), QString());
    }

    void theSwitchStartsTwoHoursAndStops() {
        auto* keepAwake = rig->find<ToggleSwitch>("keepAwake");
        QTest::mouseClick(keepAwake, Qt::LeftButton);
        QVERIFY(rig->controller.isOn());
        QCOMPARE(rig->controller.session().get()->remaining(rig->platform.loop.now()),
                 std::optional<noxa::Seconds>(noxa::Seconds(7200)));
        QVERIFY(rig->find<QPushButton>("chip-2h")->isChecked());
        QTest::mouseClick(keepAwake, Qt::LeftButton);
        QVERIFY(!rig->controller.isOn());
        QVERIFY(!keepAwake->isChecked());
        QCOMPARE(rig->controller.lastChangedBy(), std::optional<std::string>("menu bar"));
    }

    void theModeControlSwitchesAndWarnsWhileTheScreenStaysOn() {
        auto* explanation = rig->find<QLabel>("modeExplanation");
        QTest::mouseClick(rig->find<QPushButton>("macAndScreen"), Qt::LeftButton);
        QCOMPARE(rig->controller.displayedMode(), noxa::Mode::screenOn);
        QVERIFY(rig->find<QPushButton>("macAndScreen")->isChecked());
        QVERIFY(explanation->text().startsWith(QStringLiteral("For agents that record")));
        const QString idle = explanation->styleSheet();

        QTest::mouseClick(rig->find<QPushButton>("chip-1h"), Qt::LeftButton);
        QCOMPARE(explanation->text(),
                 QStringLiteral("For agents that record or control your screen. Your screen "
                                "stays unlocked until 11:00 AM, so anyone can use your computer."));
        QVERIFY(explanation->styleSheet() != idle);  // orange now
        QVERIFY(explanation->styleSheet().contains(rig->theme.warning().name(QColor::HexArgb)));

        QTest::mouseClick(rig->find<QPushButton>("macOnly"), Qt::LeftButton);
        QCOMPARE(rig->controller.displayedMode(), noxa::Mode::lockScreen);
        QVERIFY(rig->controller.isOn());
    }

    void rowsFollowTheController() {
        QVERIFY(!rig->find<QWidget>("lidRow")->isVisible());
        QVERIFY(!rig->find<QWidget>("agentsRow")->isVisible());  // no agents known
        QVERIFY(!rig->find<QWidget>("updateRow")->isVisible());  // no updater
        rig->platform.lid.setHint(noxa::LidHint::keepOpen);
        rig->platform.lid.firePowerSourceChanged();
        QVERIFY(!rig->find<QWidget>("lidRow")->isVisible());  // nothing runs
        QTest::mouseClick(rig->find<QPushButton>("chip-30m"), Qt::LeftButton);
        QVERIFY(rig->find<QWidget>("lidRow")->isVisible());
    }

    void otherHoldsShowUnderTheHeadlineWhenThePanelOpens() {
        auto* others = rig->find<QLabel>("otherHolds");
        QVERIFY(!others->isVisible());
        picture("panel-without-other-holds");
        rig->platform.otherHolds.holds = {
            {.who = "Firefox", .why = "Playing video", .what = "sleep"},
            {.who = "GNOME Software", .why = std::nullopt, .what = "sleep"}};
        QVERIFY(!others->isVisible());  // read when the panel opens, not before
        rig->view.opened();
        QVERIFY(others->isVisible());
        QCOMPARE(others->text(), QStringLiteral("Keeping it awake anyway: Firefox (Playing "
                                                "video), GNOME Software."));
        QCOMPARE(others->accessibleName(), others->text());
        QTest::mouseClick(rig->find<QPushButton>("chip-2h"), Qt::LeftButton);
        QCOMPARE(others->text(), QStringLiteral("Also keeping it awake: Firefox (Playing video), "
                                                "GNOME Software."));
        picture("panel-with-other-holds");
        rig->platform.otherHolds.holds = {};
        rig->view.opened();
        QVERIFY(!others->isVisible());
    }

    void escapeClosesThePanelAndClosingTheWindowOnlyHidesIt() {
        {
            PanelWindow popup(rig->view, rig->theme, PanelWindow::Style::popup);
            popup.present(nullptr);
            QVERIFY(popup.isVisible());
            QCOMPARE(QApplication::focusWidget(), rig->find<QLineEdit>("timeField"));
            QTest::keyClick(rig->find<QLineEdit>("timeField"), Qt::Key_Escape);
            QVERIFY(!popup.isVisible());
        }
        PanelWindow window(rig->view, rig->theme, PanelWindow::Style::window);
        window.present(nullptr);
        QVERIFY(window.isVisible());
        QVERIFY(!window.close());  // refused: the app keeps serving, the window only hides
        QVERIFY(!window.isVisible());
        window.toggle(nullptr);
        QVERIFY(window.isVisible());
        window.toggle(nullptr);
        QVERIFY(!window.isVisible());
    }

    void quitAsksToQuit() {
        QSignalSpy quit(&rig->view, &PanelView::quitRequested);
        QTest::mouseClick(rig->find<QPushButton>("quit"), Qt::LeftButton);
        QCOMPARE(quit.count(), 1);
    }

    // Both mode names fit their segments in the chosen segment's weight, with room to spare.
    void theModeNamesFitTheirSegments() {
        for (const char* name : {"macOnly", "macAndScreen"}) {
            auto* segment = rig->find<QPushButton>(name);
            QFont chosen = segment->font();
            chosen.setWeight(QFont::DemiBold);
            const int needed = QFontMetrics(chosen).horizontalAdvance(segment->text());
            QVERIFY2(needed + 16 <= segment->width(), name);
        }
    }

    // Off, then on with the screen, with the lid row and a failed start shown.
    void everyTextNamesTheComputer() {
        const auto scan = [&] {
            for (const std::string& text : test::widgetTexts(rig->view)) {
                QVERIFY2(test::foreignWords(text).empty(), text.c_str());
            }
        };
        scan();
        rig->platform.lid.setHint(noxa::LidHint::keepOpen);
        rig->platform.lid.firePowerSourceChanged();
        QTest::mouseClick(rig->find<QPushButton>("macAndScreen"), Qt::LeftButton);
        QTest::mouseClick(rig->find<QPushButton>("chip-1h"), Qt::LeftButton);
        QVERIFY(rig->find<QWidget>("lidRow")->isVisible());
        scan();
        rig->platform.power.refuse(HoldKind::system);
        QTest::mouseClick(rig->find<QPushButton>("chip-2h"), Qt::LeftButton);
        scan();
    }

    void everyControlHasAnAccessibleName() {
        for (QWidget* control : rig->view.findChildren<QWidget*>()) {
            if (qobject_cast<QAbstractButton*>(control) || qobject_cast<QLineEdit*>(control)) {
                QVERIFY2(!control->accessibleName().isEmpty(), qPrintable(control->objectName()));
            }
        }
    }
};

}  // namespace nocturo

QTEST_MAIN(nocturo::PanelViewTest)
#include "PanelViewTest.moc"
