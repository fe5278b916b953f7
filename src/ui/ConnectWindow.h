// The connect window as the app shows it: one at a time, titled "Nocturo", 400 points wide and
// as tall as its content, centred on the screen under the pointer (moved down and right when
// another window of the app is there already), kept above other windows and given the keyboard.
// However it is closed ("Not now", "Cancel", "Done", Escape or the title bar's button), the
// first-launch offer counts as made: "agentsOnboarded" becomes true.
//
//   ConnectWindow connect(&agents, loginItem, defaults, theme);
//   PanelModel panel({..., .openAgents = [&] { connect.show(true); }}, loop, defaults);
//   requests.start();
//   connect.launched();   // repairs moved connections, then offers the window once
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>

#include <memory>

#include "engine/AgentsModel.h"
#include "engine/ConnectModel.h"
#include "engine/LoginItemModel.h"
#include "engine/platform/Defaults.h"
#include "ui/Theme.h"

namespace nocturo {

class ConnectView;
class ConnectFrame;

class ConnectWindow final : public QObject {
    Q_OBJECT

public:
    // The defaults key that records that the first-launch offer was made.
    static constexpr const char* onboardedKey = "agentsOnboarded";

    // All must outlive the window; without an agents model (`agents` null) nothing opens.
    ConnectWindow(AgentsModel* agents, LoginItemModel& loginItem, Defaults& defaults,
                  const Theme& theme);
    ~ConnectWindow() override;

    // Opens the window, closing one already open: for managing (from the panel) or for the
    // first-launch offer.
    void show(bool managing);

    // What the app does once serving has started: repairs the connections that point at an
    // old location of the app and then, unless the offer was already made, opens the window
    // (not managing) when at least one agent is installed. Not for preview or headless runs.
    void launched();

    // The open window and its view, or null.
    [[nodiscard]] QWidget* window() const;
    [[nodiscard]] ConnectView* view() const;

private:
    void closed();

    AgentsModel* m_agents;
    LoginItemModel& m_loginItem;
    Defaults& m_defaults;
    const Theme& m_theme;
    QPointer<ConnectFrame> m_frame;
};

// The top-level window around one view and its model; deleted once closed. A dialog to screen
// readers and to the keyboard, but a window of its own to the window manager (it has no parent
// window to be transient for), fixed in size, with a close button and no maximise.
class ConnectFrame final : public QDialog {
    Q_OBJECT

public:
    ConnectFrame(AgentsModel& agents, LoginItemModel& loginItem, bool managing, const Theme& theme);
    ~ConnectFrame() override;

    ConnectView& view() { return *m_view; }
    ConnectModel& model() { return *m_model; }

    // Escape, as a dialog's cancel: closes the window like its close button does.
    void reject() override { close(); }

Q_SIGNALS:
    // Emitted once, however the window was closed.
    void closing();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    const Theme& m_theme;
    std::unique_ptr<ConnectModel> m_model;
    ConnectView* m_view = nullptr;
    bool m_closing = false;
};

}  // namespace nocturo
