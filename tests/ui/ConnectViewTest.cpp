// The connect window driven by mouse and keyboard, over the engine's parts serving on the fake
// platform, whose agents live in a temporary home folder. Pictures of each state are left in
// NOCTURO_SNAPSHOT_DIR when it is set.
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

#include "platform/fake/FakeApp.h"
#include "platform/fake/FakePlatform.h"
#include "tests/engine/TestSupport.h"
#include "tests/support/ForeignWords.h"
#include "tests/ui/WidgetTexts.h"
#include "ui/ConnectView.h"
#include "ui/ConnectWindow.h"
#include "ui/Theme.h"

namespace nocturo {

using noxa::Agent;
using noxa::AgentStatus;

// A throw-away home folder with the agents' settings in it.
class TempHome final {
public:
    // Joins with one slash and no normalising, so pass a relative path without a leading slash:
    // home / "Downloads/x" gives the temporary folder's path followed by "/Downloads/x".
    std::string operator/(std::string_view relative) const {
        return m_dir.path().toStdString() + "/" + std::string(relative);
    }
    // Creates missing parents too and accepts a folder that already exists, so a test may call it
    // repeatedly for overlapping paths.
    void makeFolder(std::string_view relative) const {
        QDir().mkpath(QString::fromStdString(*this / relative));
    }
    // A connector for this home, with its settings in ".config" and no `claude` tool,
    // application entries or programs.
    [[nodiscard]] noxa::AgentConnector connector(std::string helperPath) const {
        // A new connector is built at each call, so a status asked through it comes from what lies
        // in the home folder, not from what an earlier connector or the window remembers. The
        // lambda stands in for running a command and answers -1 whatever it is given.
        return noxa::AgentConnector(
            m_dir.path().toStdString(), std::move(helperPath), {}, {},
            [](const std::string&, const std::vector<std::string>&) { return -1; },
            *this / ".config", {});
    }

private:
    // Deletes the folder and its contents when the home is destroyed, so paths taken from it must
    // not be used after the Rig is gone.
    QTemporaryDir m_dir;
};

// Each test puts agents on the temporary disk with install(), opens the window with show() or
// launched(), works its controls with QTest, and lets the queued edits run with finishEdits().
// show(false) gives the first offer ("Not now", "Connect"), show(true) the managing form
// ("Cancel", "Save").
class ConnectViewTest final : public QObject {
    Q_OBJECT

    // Made anew for each test function.
    struct Rig {
        // The order of the members matters: they are built from the top down and destroyed from
        // the bottom up. mailbox needs the path of temp, helper needs home, and the window goes
        // before the theme, app, agents and platform it was given.
        test::TempDir temp;
        noxa::Mailbox mailbox{temp.path() + "/mailbox"};
        TempHome home;
        // A path inside the temporary home; the Rig puts no file there. It is what connected
        // settings are compared with: an agent connected with another path counts as needing
        // repair.
        const std::string helper = home / "Applications/Nocturo.app/Contents/Helpers/noxa";
        FakePlatform platform{test::kStart};
        std::unique_ptr<AgentsModel> agents;
        std::unique_ptr<FakeApp> app;
        Theme theme;
        std::unique_ptr<ConnectWindow> connect;

        Rig() {
            // The agents and the app must exist before the window, which takes a plain pointer to
            // the first and the login item of the second. The model is built while the home is
            // still empty, so agents installed later are unknown to it until something refreshes
            // it.
            agents = std::make_unique<AgentsModel>(home.connector(helper), platform.loop,
                                                   platform.defaults, platform.log);
            app = std::make_unique<FakeApp>(platform, mailbox, test::newYork());
            app->startServing();
            connect = std::make_unique<ConnectWindow>(agents.get(), app->loginItem,
                                                      platform.defaults, theme);
        }

        // Brings an agent into the wanted state by real edits in the temporary home: its settings
        // folder alone makes it notConnected, and connecting on top of that gives the other two. A
        // failed check here leaves install() but not the calling test, which runs on with the
        // failure recorded.
        void install(Agent agent, AgentStatus status) {
            // Indexed by the enumerator's value, so the order must follow Agent and a new agent
            // needs its folder added here; a value of 4 would read past the end.
            static const char* folders[] = {".claude", ".codex", ".cursor", ".config/Claude"};
            home.makeFolder(folders[static_cast<int>(agent)]);
            if (status == AgentStatus::connected)
                QVERIFY(home.connector(helper).connect(agent).ok());
            if (status == AgentStatus::needsRepair) {
                // Connects with a helper under Downloads, as if the app had run from there before.
                // Seen from a connector that expects the helper under Applications, those settings
                // name the wrong path, which is what needsRepair means.
                QVERIFY(home.connector(home / "Downloads/Nocturo.app/Contents/Helpers/noxa")
                            .connect(agent)
                            .ok());
            }
            // Reads the state back through a fresh connector, so a setup that did not take shows
            // up here and not as a puzzling failure of the window.
            QCOMPARE(home.connector(helper).status(agent), status);
        }

        // Finds a control by its object name in the window open now. It never returns null,
        // because qFatal ends the whole run, so callers use the result unchecked. Hidden controls
        // are found as well, which lets tests assert that one is not visible. Don't keep the
        // pointer across another show(), which makes a new window.
        template <typename T>
        T* find(const QString& name) {
            QWidget* window = connect->window();
            if (!window)
                qFatal("no connect window is open");
            T* found = window->findChild<T*>(name);
            if (!found)
                qFatal("no control named %s", qPrintable(name));
            return found;
        }
        QCheckBox* box(Agent agent) {
            // The object name is a prefix plus the agent's raw value; the status and result labels
            // follow the same scheme with prefixes of their own. Renaming them in the view makes
            // find() abort the run.
            return find<QCheckBox>(QStringLiteral("agent-") + QString::fromUtf8(rawValue(agent)));
        }
        QLabel* status(Agent agent) {
            return find<QLabel>(QStringLiteral("status-") + QString::fromUtf8(rawValue(agent)));
        }
        QLabel* result(Agent agent) {
            return find<QLabel>(QStringLiteral("result-") + QString::fromUtf8(rawValue(agent)));
        }
        QPushButton* primary() { return find<QPushButton>(QStringLiteral("primary")); }
        QPushButton* cancel() { return find<QPushButton>(QStringLiteral("cancel")); }
        QString title() { return find<QLabel>(QStringLiteral("title"))->text(); }
        // An unset flag and a stored false both read as false here; a test that must tell them
        // apart asks defaults.contains() instead.
        bool onboarded() {
            return platform.defaults.boolean(ConnectWindow::onboardedKey).value_or(false);
        }
        // Runs the agents' edits.
        void finishEdits() { platform.loop.drain(); }

        // Saves a picture of the window when pictures are asked for.
        void picture(const QString& name) {
            // Unset and empty are treated alike: no picture, and the test goes on. The same holds
            // when no window is open.
            const QString folder = qEnvironmentVariable("NOCTURO_SNAPSHOT_DIR");
            if (folder.isEmpty() || !connect->window())
                return;
            QDir().mkpath(folder);
            // Lays the window out anew, as the event loop does before a person sees it.
            QCoreApplication::sendPostedEvents();
            // Runs Qt's events but not the fake platform's loop, so edits waiting there stay
            // waiting and the applying state can be pictured.
            QCoreApplication::processEvents();
            QVERIFY(connect->window()->grab().save(folder + "/" + name + ".png", "PNG"));
        }
    };
    std::unique_ptr<Rig> rig;

private Q_SLOTS:
    // Qt Test calls init() before and cleanup() after each test function, also after a failed one,
    // so no window or stored flag carries over to the next.
    void init() { rig = std::make_unique<Rig>(); }
    void cleanup() { rig.reset(); }

    // On the first offer both installed agents start ticked, connected or not. Unticking one of
    // the two leaves Connect enabled; unticking the second leaves nothing to connect and disables
    // it.
    void firstLaunchTicksEveryInstalledAgentAndNeedsOneForConnect() {
        rig->install(Agent::claudeCode, AgentStatus::notConnected);
        rig->install(Agent::cursor, AgentStatus::connected);
        rig->connect->show(false);

        QCOMPARE(rig->title(), QStringLiteral("Connect your agents"));
        QVERIFY(rig->box(Agent::claudeCode)->isChecked());
        QVERIFY(rig->box(Agent::cursor)->isChecked());
        // Agents that are not installed still have a box, only hidden: find() would abort if it
        // were missing.
        QVERIFY(!rig->box(Agent::codex)->isVisible());
        QVERIFY(!rig->box(Agent::claudeApp)->isVisible());
        QCOMPARE(rig->status(Agent::cursor)->text(), QStringLiteral("Connected"));
        QVERIFY(!rig->status(Agent::claudeCode)->isVisible());
        QCOMPARE(rig->cancel()->text(), QStringLiteral("Not now"));
        QCOMPARE(rig->primary()->text(), QStringLiteral("Connect"));
        QVERIFY(rig->primary()->isEnabled());

        QTest::mouseClick(rig->box(Agent::claudeCode), Qt::LeftButton);
        QVERIFY(rig->primary()->isEnabled());
        QTest::mouseClick(rig->box(Agent::cursor), Qt::LeftButton);
        QVERIFY(!rig->box(Agent::cursor)->isChecked());
        QVERIFY(!rig->primary()->isEnabled());
        QTest::keyClick(rig->box(Agent::cursor), Qt::Key_Return);  // disabled: nothing runs
        // Had Return started the edits, they would still be waiting in the undrained loop and
        // working() would be true.
        QVERIFY(!rig->agents->working().get());
    }

    // When managing, the ticks mirror the present state instead of proposing one: an agent that is
    // installed but not connected starts unticked, while one needing repair starts ticked so that
    // saving repairs it.
    void managingTicksTheConnectedAndThoseNeedingReconnection() {
        rig->install(Agent::claudeCode, AgentStatus::notConnected);
        rig->install(Agent::codex, AgentStatus::needsRepair);
        rig->install(Agent::cursor, AgentStatus::connected);
        rig->connect->show(true);

        QVERIFY(!rig->box(Agent::claudeCode)->isChecked());
        QVERIFY(rig->box(Agent::codex)->isChecked());
        QVERIFY(rig->box(Agent::cursor)->isChecked());
        QCOMPARE(rig->status(Agent::codex)->text(), QStringLiteral("Needs reconnecting"));
        // Comparing names compares the "#rrggbb" text, which leaves out alpha and the colour's
        // internal format and reads well in a failure message.
        QCOMPARE(rig->status(Agent::codex)->palette().color(QPalette::WindowText).name(),
                 rig->theme.warning().name());
        QCOMPARE(rig->status(Agent::cursor)->palette().color(QPalette::WindowText).name(),
                 rig->theme.noxa().name());
        QCOMPARE(rig->cancel()->text(), QStringLiteral("Cancel"));
        QCOMPARE(rig->primary()->text(), QStringLiteral("Save"));
    }

    // Unlike the first offer, managing allows saving with no box ticked: unticking is how an agent
    // is disconnected, so Save has to stay enabled.
    void savingNothingDisconnectsEachAndSaysSo() {
        rig->install(Agent::codex, AgentStatus::needsRepair);
        rig->install(Agent::cursor, AgentStatus::connected);
        rig->connect->show(true);
        QTest::mouseClick(rig->box(Agent::codex), Qt::LeftButton);
        QTest::mouseClick(rig->box(Agent::cursor), Qt::LeftButton);
        QVERIFY(rig->primary()->isEnabled());
        QTest::mouseClick(rig->primary(), Qt::LeftButton);
        // The click only queues the edits; without draining the loop the result lines below would
        // not be filled in yet.
        rig->finishEdits();

        QCOMPARE(rig->result(Agent::codex)->accessibleName(),
                 QStringLiteral("Codex: Disconnected."));
        QCOMPARE(rig->result(Agent::cursor)->accessibleName(),
                 QStringLiteral("Cursor: Disconnected."));
        QVERIFY(!rig->result(Agent::claudeCode)->isVisible());
        QCOMPARE(rig->title(), QStringLiteral("Done"));
        QVERIFY(!rig->cancel()->isVisible());
        QCOMPARE(rig->primary()->text(), QStringLiteral("Done"));
        // Checks the settings on disk through a fresh connector, so the window cannot pass by
        // merely saying it disconnected.
        QCOMPARE(rig->home.connector(rig->helper).status(Agent::cursor), AgentStatus::notConnected);
    }

    void savingUnchangedShowsNothingChangedAndDone() {
        rig->install(Agent::cursor, AgentStatus::connected);
        rig->connect->show(true);
        // Return on a checkbox presses the window's default button and leaves the tick alone, so
        // this saves exactly the state the window opened with.
        QTest::keyClick(rig->box(Agent::cursor), Qt::Key_Return);
        rig->finishEdits();
        auto* nothing = rig->find<QLabel>(QStringLiteral("nothingChanged"));
        QVERIFY(nothing->isVisible());
        QCOMPARE(nothing->text(), QStringLiteral("Nothing changed."));
        QCOMPARE(rig->title(), QStringLiteral("Done"));
        QCOMPARE(rig->primary()->text(), QStringLiteral("Done"));

        QTest::mouseClick(rig->primary(), Qt::LeftButton);
        QVERIFY(rig->connect->window() == nullptr);
        // Closing the managing window stores the flag as well, so a later launch will not make the
        // first offer.
        QVERIFY(rig->onboarded());
    }

    void theLoginBoxIsHiddenWhileTheLoginItemIsOn() {
        rig->install(Agent::codex, AgentStatus::notConnected);
        rig->connect->show(false);
        auto* login = rig->find<QCheckBox>(QStringLiteral("openAtLogin"));
        QVERIFY(login->isVisible());
        QVERIFY(login->isChecked());
        QCOMPARE(login->accessibleName(),
                 QStringLiteral("Open Nocturo at login, so agents can always reach it"));
        // Its sentence ticks and unticks it too.
        auto* sentence = rig->find<QLabel>(QStringLiteral("openAtLoginText"));
        // Shown with its last two words held together.
        QCOMPARE(sentence->text().replace(QChar(0x00A0), QLatin1Char(' ')),
                 login->accessibleName());
        // mouseClick without a position hits the middle of the label. Two clicks bring the box
        // back to ticked, the state it had at the start.
        QTest::mouseClick(sentence, Qt::LeftButton);
        QVERIFY(!login->isChecked());
        QTest::mouseClick(sentence, Qt::LeftButton);
        QVERIFY(login->isChecked());

        // Changing the fake's status does not reach the app's login item by itself; refresh()
        // reads it, and showing again builds a window from the new value.
        rig->platform.loginItems.setStatus(LoginItemStatus::enabled);
        rig->app->loginItem.refresh();
        rig->connect->show(false);
        QVERIFY(!rig->find<QLabel>(QStringLiteral("openAtLoginText"))->isVisible());
        QVERIFY(!rig->find<QCheckBox>(QStringLiteral("openAtLogin"))->isVisible());
        QTest::mouseClick(rig->primary(), Qt::LeftButton);
        rig->finishEdits();
        // Codex was ticked, so connecting did run; the count shows that a hidden login box asks
        // for no registration. connectingCursorTellsWhatToDoNext covers the visible, ticked box,
        // which gives 1.
        QCOMPARE(rig->platform.loginItems.registerCalls(), 0);
    }

    void connectingCursorTellsWhatToDoNext() {
        rig->install(Agent::cursor, AgentStatus::notConnected);
        rig->connect->show(false);
        QTest::mouseClick(rig->primary(), Qt::LeftButton);
        rig->finishEdits();
        QLabel* line = rig->result(Agent::cursor);
        QVERIFY(line->isVisible());
        // The visible line carries markup for the bold name, while the accessible name must be
        // plain text, or a screen reader would speak the tags.
        QCOMPARE(line->text(), QStringLiteral("<b>Cursor</b>: Open a new chat."));
        QCOMPARE(line->accessibleName(), QStringLiteral("Cursor: Open a new chat."));
        QCOMPARE(rig->title(), QStringLiteral("You're connected"));
        QCOMPARE(rig->platform.loginItems.registerCalls(), 1);
    }

    // Edits run on the fake loop only when it is drained, so between the click and finishEdits()
    // the window stays in its applying state and can be examined without a race.
    void whileApplyingTheControlsWait() {
        rig->install(Agent::codex, AgentStatus::notConnected);
        rig->connect->show(false);
        QTest::mouseClick(rig->primary(), Qt::LeftButton);
        QVERIFY(!rig->box(Agent::codex)->isEnabled());
        QVERIFY(!rig->primary()->isEnabled());
        QCOMPARE(rig->primary()->text(), QStringLiteral("Connect"));
        rig->finishEdits();
        QCOMPARE(rig->primary()->text(), QStringLiteral("Done"));
    }

    void escapeIsNotNowAndClosingStoresTheOffer() {
        rig->install(Agent::codex, AgentStatus::notConnected);
        rig->connect->show(false);
        QTest::keyClick(rig->box(Agent::codex), Qt::Key_Escape);
        QVERIFY(rig->connect->window() == nullptr);
        QVERIFY(rig->onboarded());
        // Codex was ticked when Escape was pressed, so this shows that leaving the window applies
        // nothing.
        QCOMPARE(rig->home.connector(rig->helper).status(Agent::codex), AgentStatus::notConnected);
    }

    void theWindowsOwnCloseButtonStoresTheOfferToo() {
        rig->install(Agent::codex, AgentStatus::notConnected);
        rig->connect->show(false);
        // Showing the window must not count as having made the offer; the flag is stored on
        // closing.
        QVERIFY(!rig->onboarded());
        rig->connect->window()->close();
        QVERIFY(rig->onboarded());
        // One close leads to one flush: the flag is written out at once, and not a second time.
        QCOMPARE(rig->platform.defaults.flushes(), 1);
    }

    void oneWindowAtATimeTitledNocturoAboveTheOthers() {
        rig->install(Agent::codex, AgentStatus::notConnected);
        rig->connect->show(false);
        // A QPointer turns null when its widget is deleted, so the old window can be followed
        // after window() has moved on to the new one.
        QPointer<QWidget> first = rig->connect->window();
        QVERIFY(first);
        QCOMPARE(first->windowTitle(), QStringLiteral("Nocturo"));
        QCOMPARE(first->width(), 400);
        QVERIFY(first->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(first->isVisible());
        // Activation arrives from the window system some time after show(), so this runs the event
        // loop until it holds or times out.
        QTRY_VERIFY(first->isActiveWindow());

        rig->connect->show(true);
        QVERIFY(rig->connect->window() != first.data());
        QTRY_VERIFY(first.isNull());  // the first one closed and went
        QCOMPARE(rig->cancel()->text(), QStringLiteral("Cancel"));
        const QWidgetList windows = QApplication::topLevelWidgets();
        // topLevelWidgets() also lists hidden windows, so the visible ones are counted.
        QCOMPARE(std::count_if(windows.begin(), windows.end(),
                               [](QWidget* w) { return w->isVisible(); }),
                 1);
    }

    void launchOffersTheWindowOnceWhenAnAgentIsInstalled() {
        rig->install(Agent::claudeCode, AgentStatus::notConnected);
        rig->agents->refresh();  // as if the app started only now
        rig->connect->launched();
        QVERIFY(rig->connect->window() != nullptr);
        QCOMPARE(rig->primary()->text(), QStringLiteral("Connect"));
        rig->connect->window()->close();

        // The agent is still installed and not connected; what stops a second offer is the flag
        // stored by the close above.
        rig->connect->launched();
        QVERIFY(rig->connect->window() == nullptr);
    }

    void launchWithNoAgentOpensNothingAndLeavesTheFlagUnset() {
        rig->connect->launched();
        QVERIFY(rig->connect->window() == nullptr);
        // The flag must stay unset, not false, and onboarded() could not show the difference.
        // Leaving it so keeps the offer open for a launch after an agent has been installed.
        QVERIFY(!rig->platform.defaults.contains(ConnectWindow::onboardedKey));
    }

    void launchRepairsTheRememberedAgentsAfterTheAppMoved() {
        rig->install(Agent::codex, AgentStatus::needsRepair);
        // Both defaults matter: the remembered list marks Codex as an agent to repair at launch,
        // and the onboarded flag keeps the offer from opening, so the repair has to happen without
        // a window.
        rig->platform.defaults.setTextList(AgentsModel::rememberedKey, {"codex"});
        rig->platform.defaults.setBoolean(ConnectWindow::onboardedKey, true);
        rig->agents->refresh();
        rig->connect->launched();
        QVERIFY(rig->connect->window() == nullptr);
        rig->finishEdits();
        // Asks the model, not the disk: it has to take over the repaired status by itself, with no
        // further refresh().
        QCOMPARE(rig->agents->statuses().get().at(Agent::codex), AgentStatus::connected);
    }

    void withNoAgentInstalledOnlyDoneIsOffered() {
        rig->connect->show(true);
        auto* none = rig->find<QLabel>(QStringLiteral("noAgents"));
        QVERIFY(none->isVisible());
        QVERIFY(!rig->find<QWidget>(QStringLiteral("chooser"))->isVisible());
        QVERIFY(!rig->cancel()->isVisible());
        QCOMPARE(rig->primary()->text(), QStringLiteral("Done"));
        QTest::keyClick(rig->primary(), Qt::Key_Return);
        QVERIFY(rig->connect->window() == nullptr);
    }

    void everyTextNamesTheComputer() {
        // Needs an open window, as it dereferences it. A failed check leaves the lambda only, so
        // the steps after it still run; the offending text is the failure message.
        const auto scan = [&] {
            for (const std::string& text : test::widgetTexts(*rig->connect->window())) {
                QVERIFY2(test::foreignWords(text).empty(), text.c_str());
            }
        };
        rig->install(Agent::codex, AgentStatus::needsRepair);
        rig->install(Agent::cursor, AgentStatus::notConnected);
        rig->connect->show(false);
        scan();
        QTest::mouseClick(rig->primary(), Qt::LeftButton);
        rig->finishEdits();
        // The result texts exist only after the edits, so the window is scanned in both states.
        scan();
    }

    void afterEachStepTheDefaultButtonHasTheKeyboard() {
        rig->install(Agent::codex, AgentStatus::notConnected);
        rig->install(Agent::cursor, AgentStatus::notConnected);
        rig->connect->show(false);
        // Until the window is active focusWidget() may be null, and the key clicks below need a
        // widget to go to.
        QTRY_VERIFY(rig->connect->window()->isActiveWindow());
        QCOMPARE(QApplication::focusWidget(), rig->primary());  // "Connect"

        // Ticking by keyboard moves the focus; Return still connects from there.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);  // "Not now"
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);  // the login box
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);  // Cursor's box
        // Three steps back from the default button pin down the tab order: the agents' boxes, the
        // login box, "Not now", "Connect".
        QCOMPARE(QApplication::focusWidget(), rig->box(Agent::cursor));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QVERIFY(!rig->box(Agent::cursor)->isChecked());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // Applying: every control waits, and the keys go to the window meanwhile.
        QVERIFY(!rig->primary()->isEnabled());
        // Disabling a control takes the focus from it. Something inside the window must hold it
        // meanwhile, or Escape and Return would go nowhere.
        QVERIFY(QApplication::focusWidget() != nullptr);
        QVERIFY(rig->connect->window()->isAncestorOf(QApplication::focusWidget()));

        rig->finishEdits();
        QCOMPARE(rig->primary()->text(), QStringLiteral("Done"));
        QCOMPARE(QApplication::focusWidget(), rig->primary());
        // Cursor was unticked by Space, so Codex is the one connected.
        QCOMPARE(rig->result(Agent::codex)->accessibleName(),
                 QStringLiteral("Codex: Start a new session."));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(rig->connect->window() == nullptr);
        QVERIFY(rig->onboarded());
    }

    void escapeClosesTheResultsToo() {
        rig->install(Agent::codex, AgentStatus::notConnected);
        rig->connect->show(true);
        QTRY_VERIFY(rig->connect->window()->isActiveWindow());
        // Codex is not connected and so starts unticked here; saving changes nothing but still
        // leads to the closing state with "Done".
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);  // "Save"
        rig->finishEdits();
        QCOMPARE(QApplication::focusWidget(), rig->primary());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(rig->connect->window() == nullptr);
    }

    void theWindowIsAFixedSizeDialogWithoutMaximise() {
        rig->install(Agent::codex, AgentStatus::notConnected);
        rig->connect->show(false);
        QWidget* window = rig->connect->window();
        QAccessibleInterface* described = QAccessible::queryAccessibleInterface(window);
        QCOMPARE(described->role(), QAccessible::Dialog);
        QCOMPARE(described->text(QAccessible::Name), QStringLiteral("Nocturo"));
        // The window is of type Qt::Window although its accessible role is Dialog: the role comes
        // from its accessibility interface, not from the window flags.
        QCOMPARE(window->windowType(), Qt::Window);  // transient for nothing
        QVERIFY(!window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(window->windowFlags().testFlag(Qt::WindowCloseButtonHint));
        // Equal minimum and maximum sizes are how a widget is kept from being resized.
        QCOMPARE(window->minimumSize(), window->maximumSize());
        QCOMPARE(QAccessible::queryAccessibleInterface(rig->box(Agent::codex))->role(),
                 QAccessible::CheckBox);
    }

    void aSecondWindowOpensBesideTheFirst() {
        rig->install(Agent::codex, AgentStatus::notConnected);
        // The panel's own window where there is no tray, centred where the connect window goes.
        QWidget panel;
        panel.resize(372, 480);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // Opened and closed once just to learn the size, which the panel's position below depends
        // on.
        rig->connect->show(true);
        const QSize size = rig->connect->window()->size();
        rig->connect->window()->close();
        // The first two terms give the top left corner of a centred connect window; the last
        // shifts it so that the panel shares its centre. With a width of 400 against the panel's
        // 372 that is -200 + 14 = -186, half the panel's width.
        panel.move(
            area.center() - QPoint(size.width() / 2, size.height() / 2) +
            QPoint((size.width() - panel.width()) / 2, (size.height() - panel.height()) / 2));
        panel.show();
        rig->connect->show(true);
        const QPoint offset =
            rig->connect->window()->frameGeometry().center() - panel.frameGeometry().center();
        // The Manhattan length is |x| + |y|, so a shift of 24 each way is just enough, as is 48
        // along one axis. Equal centres would give 0, one window hiding the other.
        QVERIFY2(offset.manhattanLength() >= 48,
                 qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
    }

    // Each state as a person sees it, light and dark.
    void picturesOfEachState() {
        for (const bool dark : {false, true}) {
            // Replaces the Rig made by init(), so the dark round starts from an empty home and
            // unset defaults, not from what the light round connected.
            rig = std::make_unique<Rig>();
            rig->theme.setDark(dark);
            const QString suffix = dark ? QStringLiteral("-dark") : QString();
            rig->connect->show(true);
            rig->picture(QStringLiteral("connect-no-agents") + suffix);

            rig->install(Agent::claudeCode, AgentStatus::notConnected);
            rig->install(Agent::codex, AgentStatus::needsRepair);
            rig->install(Agent::cursor, AgentStatus::connected);
            rig->install(Agent::claudeApp, AgentStatus::notConnected);
            // makeFolder() turns the last part into a folder too, so no settings file can be read
            // or written under that name. It comes after install(), whose check of the status must
            // see the plain setup.
            rig->home.makeFolder(".config/Claude/claude_desktop_config.json");
            rig->connect->show(false);
            rig->picture(QStringLiteral("connect-choosing") + suffix);

            QTest::mouseClick(rig->primary(), Qt::LeftButton);
            // Must stay between the click and finishEdits(): once the loop is drained the applying
            // state is over.
            rig->picture(QStringLiteral("connect-applying") + suffix);
            rig->finishEdits();
            // The title still reports success with the folder in the way of one agent's settings
            // file.
            QCOMPARE(rig->title(), QStringLiteral("You're connected"));
            rig->picture(QStringLiteral("connect-finished") + suffix);
        }
    }
};

}  // namespace nocturo

// Supplies main() with a QApplication and runs the private slots as tests, so a helper put among
// the slots would be run as one. The moc file is included below because the Q_OBJECT class is
// defined in this source file, not in a header.
QTEST_MAIN(nocturo::ConnectViewTest)
#include "ConnectViewTest.moc"
