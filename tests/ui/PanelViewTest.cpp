// The panel driven by mouse and keyboard, over the engine's parts serving on the fake platform.
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "engine/PanelModel.h"
#include "engine/platform/Compositing.h"
#include "platform/fake/FakeApp.h"
#include "platform/fake/FakeUpdater.h"
#include "tests/engine/TestSupport.h"
#include "tests/support/ForeignWords.h"
#include "tests/ui/WidgetTexts.h"
#include "ui/Controls.h"
#include "ui/PanelView.h"
#include "ui/PanelWindow.h"
#include "ui/QtPlacement.h"
#include "ui/Theme.h"

namespace nocturo {

// Drives the panel with simulated mouse and keyboard input and checks the outcome twice: in the
// app's keeper, which holds the session, and in the widgets, looked up by object name. Qt Test
// runs the private slots one by one, with init() building a fresh Rig before a test and cleanup()
// destroying it after. In the Rig, a change in the model triggers a render of the view, so widgets
// can be read right after an input. Tests about focus, closing or window shape put the rig's view
// into a local PanelWindow, which is destroyed before the rig. Those that depend on focus first
// wait for that window to become active, because Qt reports a focus widget just for the active
// window.
class PanelViewTest final : public QObject {
    Q_OBJECT

    // Made anew for each test function.
    struct Rig {
        // The order of these members matters: later ones take references to, or values from,
        // earlier ones, and destruction runs backwards. The subscriptions in redraw come last, so
        // they go first and no callback can reach a view that is already destroyed.
        test::TempDir temp;
        noxa::Mailbox mailbox{temp.path() + "/mailbox"};
        FakePlatform platform{test::kStart};
        FakeUpdater updater{platform.loop};
        FakeApp app{platform, mailbox, test::newYork(), &updater};
        Theme theme;
        SettableCompositing compositing;
        PanelModel model{app.panelParts(), platform.loop, platform.defaults};
        PanelView view{model, theme};
        std::vector<std::unique_ptr<Subscription>> redraw;

        // The app serves before the model is observed. The view has to be shown because
        // isVisible() is false for children of a hidden parent, and opened() does the reading that
        // belongs to opening the panel, such as the other holds.
        Rig() {
            app.startServing();
            redraw = model.observe([this] { view.render(); });
            view.show();
            view.opened();
        }
        // A wrong name or type ends the whole test program through qFatal, so callers may use the
        // result without a null check.
        template <typename T>
        T* find(const char* name) {
            T* found = view.findChild<T*>(QString::fromLatin1(name));
            if (!found)
                qFatal("no control named %s", name);
            return found;
        }
        // The object names the focus visits from the switch on, by Tab (or Shift+Tab), until it
        // comes back to the switch.
        QStringList focusTour(Qt::Key key) {
            auto* start = find<QWidget>("keepAwake");
            start->setFocus(Qt::TabFocusReason);
            QStringList visited;
            for (int step = 0; step < 40; ++step) {
                QTest::keyClick(QApplication::focusWidget(), key);
                QWidget* now = QApplication::focusWidget();
                if (!now || now == start)
                    break;
                visited << now->objectName();
            }
            return visited;
        }
        // A hidden label counts as no message, even if it still holds old text.
        QString fieldMessage() {
            auto* label = find<QLabel>("fieldMessage");
            return label->isVisible() ? label->text() : QString();
        }
    };
    // A pointer, so that the rig can be destroyed and rebuilt between test functions while the
    // test object lives on.
    std::unique_ptr<Rig> rig;

    // Saves a picture of the panel when pictures are asked for (NOCTURO_SNAPSHOT_DIR).
    void picture(const QString& name) {
        const QString folder = qEnvironmentVariable("NOCTURO_SNAPSHOT_DIR");
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        // Pending layout and paint work is done first, so that adjustSize() works from current
        // size hints and the picture shows the present state.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        rig->view.adjustSize();
        QVERIFY(rig->view.grab().save(folder + "/" + name + ".png", "PNG"));
    }

private Q_SLOTS:
    void init() { rig = std::make_unique<Rig>(); }
    // Qt Test calls this after a failed test too, so nothing carries over into the next one.
    void cleanup() { rig.reset(); }

    void clickingAChipStartsItAndHighlightsIt() {
        auto* chip = rig->find<QAbstractButton>("chip-2h");
        QTest::mouseClick(chip, Qt::LeftButton);
        QVERIFY(rig->app.keeper.isOn());
        QCOMPARE(rig->app.keeper.activeChoice().get(), std::optional<std::string>("2h"));
        QVERIFY(chip->isChecked());
        QVERIFY(!rig->find<QAbstractButton>("chip-1h")->isChecked());
        QVERIFY(rig->find<ToggleSwitch>("keepAwake")->isChecked());
        // The clock starts at 10:00 AM, so two hours end at 12:00 PM. The comparison is exact: the
        // no-break spaces keep "12:00 PM ·" and "2h left" whole when the line wraps, and ordinary
        // spaces there would fail.
        QCOMPARE(rig->find<QLabel>("headline")->text(),
                 QString::fromUtf8("Awake until 12:00\u00A0PM\u00A0· 2h\u00A0left"));
    }

    void returnInTheFieldStartsOrShowsTheRefusal() {
        auto* field = rig->find<QLineEdit>("timeField");
        QCOMPARE(field->placeholderText(), QStringLiteral("Or type a time: 10h, 90m, 6pm"));
        QTest::keyClicks(field, QStringLiteral("10"));
        QCOMPARE(rig->fieldMessage(), QString());  // a bare number previews nothing
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(!rig->app.keeper.isOn());
        const QString refusal = rig->fieldMessage();
        QVERIFY(!refusal.isEmpty());
        // The refused text stays in the field, so it can be corrected instead of typed again.
        QCOMPARE(field->text(), QStringLiteral("10"));

        // The letter is added to the text that was kept, which makes "10m". The refusal gives way
        // to a preview in the same label: 10:00 plus ten minutes is 10:10 AM.
        QTest::keyClicks(field, QStringLiteral("m"));  // typing removes the red line
        QCOMPARE(rig->fieldMessage(), QStringLiteral("Press Return to start · ends 10:10 AM"));
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(rig->app.keeper.isOn());
        // A successful start empties the field, and the preview goes with it.
        QCOMPARE(field->text(), QString());
        QCOMPARE(rig->fieldMessage(), QString());
    }

    void emptyReturnDoesNothing() {
        auto* field = rig->find<QLineEdit>("timeField");
        // Three spaces count as empty: Return then neither starts a session nor shows a refusal,
        // unlike the bare "10" in the test above.
        QTest::keyClicks(field, QStringLiteral("   "));
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(!rig->app.keeper.isOn());
        QCOMPARE(rig->fieldMessage(), QString());
    }

    void theSwitchStartsTwoHoursAndStops() {
        auto* keepAwake = rig->find<ToggleSwitch>("keepAwake");
        QTest::mouseClick(keepAwake, Qt::LeftButton);
        QVERIFY(rig->app.keeper.isOn());
        // The remaining time is measured against the fake loop's clock, not the real one, so it
        // can be compared exactly: 2 h is 7200 s. The session is dereferenced here, which relies
        // on the isOn() check before it.
        QCOMPARE(rig->app.keeper.session().get()->remaining(rig->platform.loop.now()),
                 std::optional<noxa::Seconds>(noxa::Seconds(7200)));
        // The switch's start counts as the 2h choice, so that chip lights up just as if it had
        // been clicked.
        QVERIFY(rig->find<QAbstractButton>("chip-2h")->isChecked());
        QTest::mouseClick(keepAwake, Qt::LeftButton);
        QVERIFY(!rig->app.keeper.isOn());
        QVERIFY(!keepAwake->isChecked());
        // Changes made from the panel are recorded under this name, the stop included.
        QCOMPARE(rig->app.keeper.lastChangedBy(), std::optional<std::string>("menu bar"));
    }

    void theModeControlSwitchesAndWarnsWhileTheScreenStaysOn() {
        auto* explanation = rig->find<QLabel>("modeExplanation");
        QTest::mouseClick(rig->find<QAbstractButton>("macAndScreen"), Qt::LeftButton);
        QCOMPARE(rig->app.keeper.displayedMode(), noxa::Mode::screenOn);
        QVERIFY(rig->find<QAbstractButton>("macAndScreen")->isChecked());
        QVERIFY(explanation->text().startsWith(QStringLiteral("For agents that record")));
        // Kept before the session starts, since the check for a changed colour below needs the
        // idle style to compare with.
        const QString idle = explanation->styleSheet();

        // Choosing the mode alone gives no warning; it takes a running session as well. One hour
        // from 10:00 gives the 11:00 AM in the sentence.
        QTest::mouseClick(rig->find<QAbstractButton>("chip-1h"), Qt::LeftButton);
        QCOMPARE(explanation->accessibleName(),
                 QStringLiteral("For agents that record or control your screen. Your screen "
                                "stays unlocked until 11:00 AM, so anyone can use your computer."));
        QVERIFY(explanation->styleSheet() != idle);  // orange now
        QVERIFY(explanation->styleSheet().contains(rig->theme.warning().name(QColor::HexArgb)));

        // Changing the mode in mid-session must alter the running session, not end it.
        QTest::mouseClick(rig->find<QAbstractButton>("macOnly"), Qt::LeftButton);
        QCOMPARE(rig->app.keeper.displayedMode(), noxa::Mode::lockScreen);
        QVERIFY(rig->app.keeper.isOn());
    }

    void rowsFollowTheSession() {
        QVERIFY(!rig->find<QWidget>("lidRow")->isVisible());
        QVERIFY(!rig->find<QWidget>("agentsRow")->isVisible());  // no agents known
        QVERIFY(!rig->find<QWidget>("updateRow")->isVisible());  // no updater
        rig->platform.lid.setHint(noxa::LidHint::keepOpen);
        // Setting the hint on the fake announces nothing by itself; this call is what tells the
        // app that the lid's situation may have changed.
        rig->platform.lid.firePowerSourceChanged();
        QVERIFY(!rig->find<QWidget>("lidRow")->isVisible());  // nothing runs
        // The hint has not changed since the last check, so it is the start of a session that
        // brings the row up.
        QTest::mouseClick(rig->find<QAbstractButton>("chip-30m"), Qt::LeftButton);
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
        // The panel is not opened again here. The list read last time stays, and just its opening
        // words change, from "Keeping it awake anyway" to "Also keeping it awake", now that the
        // app holds the computer awake too.
        QTest::mouseClick(rig->find<QAbstractButton>("chip-2h"), Qt::LeftButton);
        QCOMPARE(others->text(), QStringLiteral("Also keeping it awake: Firefox (Playing video), "
                                                "GNOME Software."));
        picture("panel-with-other-holds");
        rig->platform.otherHolds.holds = {};
        rig->view.opened();
        QVERIFY(!others->isVisible());
    }

    void escapeClosesThePanelAndClosingTheWindowOnlyHidesIt() {
        {
            // The inner scope destroys this window before the next one takes the same view. The
            // view is a member of the rig, so a PanelWindow must let go of it without deleting it.
            PanelWindow popup(rig->view, rig->theme, rig->compositing, PanelWindow::Style::popup);
            popup.present(nullptr);
            QVERIFY(popup.isVisible());
            // Activation and focus arrive through the event loop, so the check is repeated until
            // the field has the focus. Escape is then sent to the field, which shows that a
            // focused text field does not swallow it.
            QTRY_COMPARE(QApplication::focusWidget(), rig->find<QLineEdit>("timeField"));
            QTest::keyClick(rig->find<QLineEdit>("timeField"), Qt::Key_Escape);
            QVERIFY(!popup.isVisible());
        }
        PanelWindow window(rig->view, rig->theme, rig->compositing, PanelWindow::Style::window);
        window.present(nullptr);
        QVERIFY(window.isVisible());
        // Fixed in size, and says so: no maximise button.
        QVERIFY(!window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        // Equal minimum and maximum sizes are what keep the user from resizing the window.
        QCOMPARE(window.minimumSize(), window.maximumSize());
        // close() returns false when the close event is ignored, so the window has to hide itself
        // while refusing the event.
        QVERIFY(!window.close());  // refused: the app keeps serving, the window only hides
        QVERIFY(!window.isVisible());
        window.toggle(nullptr);
        QVERIFY(window.isVisible());
        window.toggle(nullptr);
        QVERIFY(!window.isVisible());
    }

    void aClickOutsideThePopupClosesIt() {
        PanelWindow popup(rig->view, rig->theme, rig->compositing, PanelWindow::Style::popup);
        popup.present(nullptr);
        QTRY_VERIFY(popup.isActiveWindow());
        // Inside, on the panel's own background: it stays open.
        QTest::mousePress(&popup, Qt::LeftButton, {}, QPoint(2, popup.height() / 2));
        QVERIFY(popup.isVisible());
        // Held pointer: a click on the desktop beside it arrives at the window, outside its bounds.
        QTest::mousePress(&popup, Qt::LeftButton, {}, QPoint(-40, popup.height() / 2));
        QVERIFY(!popup.isVisible());
        // The popup can be shown again after such a close. This time the press lands 5 px past the
        // right edge and 3 px above the top, so the bounds are tested on both axes.
        popup.present(nullptr);
        QTest::mousePress(&popup, Qt::LeftButton, {}, QPoint(popup.width() + 5, -3));
        QVERIFY(!popup.isVisible());
    }

    void tabReachesEveryControlInReadingOrder() {
        // Brings up the update row before the tour. Hidden widgets are skipped by Tab, so
        // "updateButton" would otherwise be absent from the order.
        rig->updater.previewAvailable("1.2.0");
        PanelWindow popup(rig->view, rig->theme, rig->compositing, PanelWindow::Style::popup);
        popup.present(nullptr);
        QTRY_VERIFY(popup.isActiveWindow());
        // The switch is not listed because focusTour() starts there and stops on coming back. Each
        // chip and each mode segment is a Tab stop of its own, although the arrow keys also move
        // within their groups.
        const QStringList order{"macOnly",   "macAndScreen", "chip-30m",  "chip-1h",
                                "chip-2h",   "chip-4h",      "chip-8h",   "chip-forever",
                                "timeField", "updateButton", "loginItem", "quit"};
        QCOMPARE(rig->focusTour(Qt::Key_Tab), order);
        QStringList backwards(order.rbegin(), order.rend());
        QCOMPARE(rig->focusTour(Qt::Key_Backtab), backwards);
    }

    void returnOrSpaceOnAFocusedChipStartsIt() {
        PanelWindow popup(rig->view, rig->theme, rig->compositing, PanelWindow::Style::popup);
        popup.present(nullptr);
        QTRY_VERIFY(popup.isActiveWindow());
        struct Case {
            const char* chip;
            Qt::Key key;
            const char* started;
        };
        // Return is the main key and Enter the one on the number pad; Qt reports them as different
        // keys, so both are tried. The cases run in one session after another: 4h replaces the
        // running 1h, and "forever" is left running at the end.
        for (const Case& cs :
             {Case{"chip-1h", Qt::Key_Return, "1h"}, Case{"chip-4h", Qt::Key_Space, "4h"},
              Case{"chip-forever", Qt::Key_Enter, "forever"}}) {
            auto* chip = rig->find<QAbstractButton>(cs.chip);
            chip->setFocus(Qt::TabFocusReason);
            QTest::keyClick(chip, cs.key);
            QCOMPARE(rig->app.keeper.activeChoice().get(), std::optional<std::string>(cs.started));
            QVERIFY(chip->isChecked());
            QCOMPARE(QApplication::focusWidget(), chip);  // the focus stays where it was
        }
        // The switch and a small button take Return as well.
        auto* keepAwake = rig->find<QAbstractButton>("keepAwake");
        keepAwake->setFocus(Qt::TabFocusReason);
        // The "forever" session from the loop is still on, so Return on the switch turns it off.
        QTest::keyClick(keepAwake, Qt::Key_Return);
        QVERIFY(!rig->app.keeper.isOn());
        QSignalSpy quit(&rig->view, &PanelView::quitRequested);
        auto* quitButton = rig->find<QAbstractButton>("quit");
        quitButton->setFocus(Qt::TabFocusReason);
        QTest::keyClick(quitButton, Qt::Key_Return);
        QCOMPARE(quit.count(), 1);
    }

    void arrowsMoveWithinAGroupAndChooseNothing() {
        PanelWindow popup(rig->view, rig->theme, rig->compositing, PanelWindow::Style::popup);
        popup.present(nullptr);
        QTRY_VERIFY(popup.isActiveWindow());
        struct Step {
            Qt::Key key;
            const char* focused;
        };
        rig->find<QWidget>("chip-30m")->setFocus(Qt::TabFocusReason);
        // Each step starts where the one before ended. Right and Down go forward, Left and Up go
        // back, and both ends wrap: from "chip-30m" Left reaches "chip-forever", and Right returns
        // to "chip-30m".
        for (const Step& step :
             {Step{Qt::Key_Right, "chip-1h"}, Step{Qt::Key_Down, "chip-2h"},
              Step{Qt::Key_Left, "chip-1h"}, Step{Qt::Key_Up, "chip-30m"},
              Step{Qt::Key_Left, "chip-forever"}, Step{Qt::Key_Right, "chip-30m"}}) {
            QTest::keyClick(QApplication::focusWidget(), step.key);
            QCOMPARE(QApplication::focusWidget()->objectName(), QString::fromLatin1(step.focused));
        }
        // Six moves over the chips have started nothing; moving the focus and choosing are
        // separate acts.
        QVERIFY(!rig->app.keeper.isOn());

        rig->find<QWidget>("macOnly")->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("macAndScreen"));
        QCOMPARE(rig->app.keeper.displayedMode(), noxa::Mode::lockScreen);  // not chosen yet
        QVERIFY(rig->find<QAbstractButton>("macOnly")->isChecked());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(rig->app.keeper.displayedMode(), noxa::Mode::screenOn);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);  // round to the first
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("macOnly"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(rig->app.keeper.displayedMode(), noxa::Mode::lockScreen);
    }

    void theFocusRingIsDrawnInsideEachControl() {
        PanelWindow popup(rig->view, rig->theme, rig->compositing, PanelWindow::Style::popup);
        popup.present(nullptr);
        QTRY_VERIFY(popup.isActiveWindow());
        QTest::mouseClick(rig->find<QAbstractButton>("chip-2h"), Qt::LeftButton);  // selected
        // The ring must show on a chosen chip, on one not chosen and on the other kinds of
        // control, in both themes, since their backgrounds differ.
        for (const bool dark : {false, true}) {
            rig->theme.setDark(dark);
            for (const char* name : {"chip-2h", "chip-1h", "macOnly", "keepAwake", "quit"}) {
                auto* control = rig->find<QWidget>(name);
                const QString what = QStringLiteral("%1 %2").arg(
                    QString::fromLatin1(name),
                    dark ? QStringLiteral("dark") : QStringLiteral("light"));
                control->setFocus(Qt::MouseFocusReason);  // a click shows no ring
                const QImage clicked = control->grab().toImage();
                control->setFocus(Qt::TabFocusReason);
                // Setting the focus on a widget that already has it sends no new focus event, so
                // the control would still go by the mouse reason. Dropping the focus first makes
                // the next call deliver the Tab reason, which brings up the ring.
                control->clearFocus();
                control->setFocus(Qt::TabFocusReason);
                const QImage ringed = control->grab().toImage();
                QVERIFY2(clicked != ringed, qPrintable(what));
                // Halfway down the left edge, 1 px in: the ring's own colour.
                const int x = qRound(ringed.devicePixelRatio());
                const int y = ringed.height() / 2;
                QVERIFY2(
                    QColor(ringed.pixel(x, y)).rgb() == rig->theme.focusRing().rgb(),
                    qPrintable(what + QStringLiteral(" ") + QColor(ringed.pixel(x, y)).name()));
            }
        }
    }

    void screenReadersHearRadioGroupsAndTheSwitchesState() {
        PanelWindow popup(rig->view, rig->theme, rig->compositing, PanelWindow::Style::popup);
        popup.present(nullptr);
        // Qt owns the interfaces returned here and keeps them in its cache, so they must not be
        // deleted.
        auto described = [this](const char* name) {
            return QAccessible::queryAccessibleInterface(rig->find<QWidget>(name));
        };
        for (const char* chip :
             {"chip-30m", "chip-1h", "chip-2h", "chip-4h", "chip-8h", "chip-forever"}) {
            QAccessibleInterface* radio = described(chip);
            QCOMPARE(radio->role(), QAccessible::RadioButton);
            // The radio buttons need a common parent with the grouping role and a name, so that a
            // screen reader can say which question the choices answer.
            QCOMPARE(radio->parent()->role(), QAccessible::Grouping);
            QCOMPARE(radio->parent()->text(QAccessible::Name), QStringLiteral("Start now for"));
        }
        QCOMPARE(described("chip-forever")->text(QAccessible::Name),
                 QStringLiteral("Until I turn it off"));
        for (const char* segment : {"macOnly", "macAndScreen"}) {
            QCOMPARE(described(segment)->role(), QAccessible::RadioButton);
            QCOMPARE(described(segment)->parent()->text(QAccessible::Name), QStringLiteral("Mode"));
        }
        QVERIFY(described("macOnly")->state().checked);
        QVERIFY(!described("macAndScreen")->state().checked);

        QAccessibleInterface* keepAwake = described("keepAwake");
        QCOMPARE(keepAwake->role(), QAccessible::CheckBox);
        QCOMPARE(keepAwake->text(QAccessible::Name), QStringLiteral("Keep awake"));
        QVERIFY(keepAwake->state().checkable);
        QVERIFY(!keepAwake->state().checked);
        // Assistive tools act through this interface without mouse or key events, so the action
        // has to start the session just as a click does.
        keepAwake->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QVERIFY(rig->app.keeper.isOn());
        // state() returns a snapshot by value, so it is asked for again after the action.
        QVERIFY(keepAwake->state().checked);

        // The window is named and described by what runs.
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&popup);
        QCOMPARE(window->role(), QAccessible::Window);
        QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Nocturo"));
        QCOMPARE(window->text(QAccessible::Description), rig->find<QLabel>("headline")->text());
        // The bits of Qt::Tool include those of Qt::Popup, so this rules out both window types for
        // the popup style. The unplaced style, in contrast, is a tool window.
        QVERIFY(!popup.windowFlags().testFlag(Qt::Popup));
    }

    void withoutACompositorTheWindowIsShapedByAMask() {
        // Set before the window is made, so that it starts out in the masked form.
        rig->compositing.set(false);
        PanelWindow popup(rig->view, rig->theme, rig->compositing, PanelWindow::Style::popup);
        popup.present(nullptr);
        QVERIFY(!popup.drawnForCompositor());
        const QRegion shape = popup.mask();
        QVERIFY(!shape.isEmpty());
        // A point one pixel in from two opposite corners must lie outside the shape, while the
        // middle of the top edge lies inside it: rounded corners, not a smaller rectangle.
        QVERIFY(!shape.contains(QPoint(1, 1)));  // the corners are cut
        QVERIFY(!shape.contains(QPoint(popup.width() - 2, popup.height() - 2)));
        QVERIFY(shape.contains(QPoint(popup.width() / 2, popup.height() / 2)));
        QVERIFY(shape.contains(QPoint(popup.width() / 2, 0)));  // the edges are not

        rig->compositing.set(true);  // a compositor started: asked again within a second
        // The window notices the change by asking again, not by being told, so the wait spans
        // several of its rounds.
        QTRY_VERIFY_WITH_TIMEOUT(popup.drawnForCompositor(), 3000);
        // In Qt an empty mask means that the window has none, so its full rectangle is shown.
        QVERIFY(popup.mask().isEmpty());
        rig->compositing.set(false);
        QTRY_VERIFY_WITH_TIMEOUT(!popup.drawnForCompositor(), 3000);
        QVERIFY(!popup.mask().isEmpty());
    }

    void theUpdateRowsTextSitsOnItsButtonsBaseline() {
        rig->updater.previewAvailable("1.2.0");
        PanelWindow popup(rig->view, rig->theme, rig->compositing, PanelWindow::Style::popup);
        popup.present(nullptr);
        // Lets the layout settle with the update row in it; positions read earlier could be stale.
        QCoreApplication::processEvents();
        auto* title = rig->find<QLabel>("updateTitle");
        auto* button = rig->find<QWidget>("updateButton");
        QVERIFY(title->isVisible() && button->isVisible());
        const QFontMetrics titleFont(title->font());
        const QFontMetrics buttonFont(button->font());
        // Both baselines are worked out in the view's coordinates. The title's text starts at the
        // top of its contents, while the button centres its text in its height. A button at y =
        // 100, 28 high, with a font 16 high and an ascent of 13 gives 100 + 6 + 13 = 119; a title
        // with an ascent of 14 must then start at 105.
        const int titleBaseline =
            title->mapTo(&rig->view, title->contentsRect().topLeft()).y() + titleFont.ascent();
        const int buttonBaseline = button->mapTo(&rig->view, QPoint(0, 0)).y() +
                                   (button->height() - buttonFont.height()) / 2 +
                                   buttonFont.ascent();
        QCOMPARE(titleBaseline, buttonBaseline);
    }

    void longerModeNamesFitTheirSegments() {
        auto* first = rig->find<QAbstractButton>("macOnly");
        auto* second = rig->find<QAbstractButton>("macAndScreen");
        first->setText(QStringLiteral("Computer only"));
        second->setText(QStringLiteral("Computer + screen"));
        // The chosen segment is the one in the heavier weight, so the longer name is tested at its
        // widest.
        QTest::mouseClick(second, Qt::LeftButton);  // bold, the widest it gets
        rig->view.adjustSize();
        QCoreApplication::processEvents();
        for (QAbstractButton* segment : {first, second}) {
            QVERIFY2(segment->width() >= segment->sizeHint().width(), qPrintable(segment->text()));
        }
        // The names have to fit without widening the panel. The call is qualified because
        // PanelView has a member of its own called width, which hides the QWidget function.
        QCOMPARE(rig->view.QWidget::width(), int(PanelView::width));
    }

    void aLastWordNeverStandsAlone() {
        QTest::mouseClick(rig->find<QAbstractButton>("chip-2h"), Qt::LeftButton);
        rig->updater.previewAvailable("1.2.0");
        const QString detail = rig->find<QLabel>("updateDetail")->text();
        // The no-break space ties the last two words together, so a wrapped line ends with both or
        // neither. The text needs this in its content, as a QLabel wraps at ordinary spaces.
        QVERIFY2(detail.endsWith(QStringLiteral("stays\u00A0awake.")), qPrintable(detail));
        const QString explanation = rig->find<QLabel>("modeExplanation")->text();
        QVERIFY2(explanation.endsWith(QStringLiteral("as\u00A0usual.")), qPrintable(explanation));
    }

    // Where the compositor places windows: the panel asks for the middle of the pointer's screen
    // and closes once another window takes the focus.
    void anUnplacedPanelIsCentredAndClosesWhenItLosesFocus() {
        QtScreens screens;
        PanelPlacement placement{screens};
        PanelWindow panel(rig->view, rig->theme, rig->compositing, PanelWindow::Style::unplaced);
        QVERIFY(panel.windowFlags().testFlag(Qt::Tool));
        panel.present(&placement);
        // The panel must really have had the focus, or there would be no loss of it to react to
        // further down.
        QVERIFY(QTest::qWaitForWindowActive(&panel));
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // One pixel of difference is allowed because halving odd sizes rounds. The check uses the
        // primary screen, so the pointer has to be on that one.
        QVERIFY2(qAbs(panel.geometry().center().x() - area.center().x()) <= 1,
                 qPrintable(QStringLiteral("panel at %1").arg(panel.geometry().x())));
        QVERIFY(qAbs(panel.geometry().center().y() - area.center().y()) <= 1);

        QWidget elsewhere;
        elsewhere.show();
        elsewhere.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
        QTRY_VERIFY(!panel.isVisible());
        // The click on the tray item that took the focus away only closes it.
        panel.toggle(&placement);
        QVERIFY(!panel.isVisible());
    }

    void quitAsksToQuit() {
        // The view only emits a signal and leaves the quitting to whoever listens, which is why
        // the test program survives the click.
        QSignalSpy quit(&rig->view, &PanelView::quitRequested);
        QTest::mouseClick(rig->find<QPushButton>("quit"), Qt::LeftButton);
        QCOMPARE(quit.count(), 1);
    }

    // Both mode names fit their segments in the chosen segment's weight, with room to spare.
    void theModeNamesFitTheirSegments() {
        for (const char* name : {"macOnly", "macAndScreen"}) {
            auto* segment = rig->find<QAbstractButton>(name);
            QFont chosen = segment->font();
            // Set on a copy of the font, so the widget keeps its own. Measuring both names this
            // way covers whichever one is chosen.
            chosen.setWeight(QFont::DemiBold);
            const int needed = QFontMetrics(chosen).horizontalAdvance(segment->text());
            // The 16 px leave 8 on each side of centred text: a name 100 px wide needs a segment
            // of at least 116.
            QVERIFY2(needed + 16 <= segment->width(), name);
        }
    }

    // Off, then on with the screen, with the lid row and a failed start shown.
    void everyTextNamesTheComputer() {
        // A failed check leaves just this lambda, so the test goes on to the later states with the
        // failure already recorded.
        const auto scan = [&] {
            for (const std::string& text : test::widgetTexts(rig->view)) {
                QVERIFY2(test::foreignWords(text).empty(), text.c_str());
            }
        };
        scan();
        rig->platform.lid.setHint(noxa::LidHint::keepOpen);
        rig->platform.lid.firePowerSourceChanged();
        QTest::mouseClick(rig->find<QAbstractButton>("macAndScreen"), Qt::LeftButton);
        QTest::mouseClick(rig->find<QAbstractButton>("chip-1h"), Qt::LeftButton);
        QVERIFY(rig->find<QWidget>("lidRow")->isVisible());
        scan();
        // Refusing comes after the 1h start on purpose: earlier, that start would have failed too,
        // and the lid row, which needs a running session, would not have been scanned.
        rig->platform.power.refuse(HoldKind::system);
        QTest::mouseClick(rig->find<QAbstractButton>("chip-2h"), Qt::LeftButton);
        scan();
    }

    void everyControlHasAnAccessibleName() {
        // The search goes through nested children and includes hidden ones, so the update button
        // is checked although no update is on offer. The switch counts as well, being a
        // QAbstractButton.
        for (QWidget* control : rig->view.findChildren<QWidget*>()) {
            if (qobject_cast<QAbstractButton*>(control) || qobject_cast<QLineEdit*>(control)) {
                QAccessibleInterface* described = QAccessible::queryAccessibleInterface(control);
                QVERIFY2(described && !described->text(QAccessible::Name).isEmpty(),
                         qPrintable(control->objectName()));
            }
        }
    }
};

}  // namespace nocturo

// Supplies main() with a QApplication and runs the private slots. Because the Q_OBJECT class is
// defined in a source file, the generated moc code has to be included below it.
QTEST_MAIN(nocturo::PanelViewTest)
#include "PanelViewTest.moc"
