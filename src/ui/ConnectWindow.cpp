#include "ui/ConnectWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include "ui/ConnectView.h"

namespace nocturo {

// The frame

ConnectFrame::ConnectFrame(AgentsModel& agents, LoginItemModel& loginItem, bool managing,
                           const Theme& theme)
    : m_theme(theme) {
    setObjectName(QStringLiteral("connectWindow"));
    setWindowTitle(QStringLiteral("Nocturo"));
    // A small fixed window with only a close button, above the windows a person works in. Said
    // in full (CustomizeWindowHint), or Qt adds the buttons to minimise and maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    setSizeGripEnabled(false);
    setAttribute(Qt::WA_DeleteOnClose);
    m_model = std::make_unique<ConnectModel>(agents, loginItem, managing, [this] { close(); });
    m_view = new ConnectView(*m_model, m_theme, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // As tall as the content, which changes from choosing to the results.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(m_view);
    connect(&m_theme, &Theme::changed, this, qOverload<>(&QWidget::update));
}

ConnectFrame::~ConnectFrame() {
    // The view draws the model: it goes first.
    delete m_view;
}

void ConnectFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor background = m_theme.surface();
    background.setAlpha(255);
    painter.fillRect(rect(), background);
}

void ConnectFrame::closeEvent(QCloseEvent* event) {
    if (!m_closing) {
        m_closing = true;
        Q_EMIT closing();
    }
    event->accept();
}

// The window's life

ConnectWindow::ConnectWindow(AgentsModel* agents, LoginItemModel& loginItem, Defaults& defaults,
                             const Theme& theme)
    : m_agents(agents), m_loginItem(loginItem), m_defaults(defaults), m_theme(theme) {}

ConnectWindow::~ConnectWindow() {
    delete m_frame.data();
}

QWidget* ConnectWindow::window() const {
    return m_frame.data();
}

ConnectView* ConnectWindow::view() const {
    return m_frame ? &m_frame->view() : nullptr;
}

void ConnectWindow::show(bool managing) {
    if (!m_agents)
        return;
    if (m_frame)
        m_frame->close();

    auto* frame = new ConnectFrame(*m_agents, m_loginItem, managing, m_theme);
    m_frame = frame;
    connect(frame, &ConnectFrame::closing, this, [this, frame] {
        if (m_frame == frame)
            closed();
    });
    frame->model().shown();
    frame->adjustSize();

    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        QRect place(area.center() - QPoint(frame->width() / 2, frame->height() / 2), frame->size());
        // Never exactly over another window of ours (the panel's window where there is no
        // tray): a person should see that a second one opened.
        constexpr int offset = 48;
        for (const QWidget* other : QApplication::topLevelWidgets()) {
            if (other == frame || !other->isVisible() || other->windowType() == Qt::Popup)
                continue;
            if ((other->frameGeometry().center() - place.center()).manhattanLength() < offset)
                place.translate(offset, offset);
        }
        frame->move(place.topLeft());
    }
    frame->show();
    frame->raise();
    frame->activateWindow();
}

void ConnectWindow::closed() {
    m_frame = nullptr;
    m_defaults.setBoolean(onboardedKey, true);
    // Kept even if the app ends abruptly: the offer is made only once.
    m_defaults.flush();
}

void ConnectWindow::launched() {
    if (!m_agents)
        return;
    m_agents->repairMovedConnections();
    if (m_defaults.boolean(onboardedKey).value_or(false))
        return;
    if (!m_agents->installedAgents().empty())
        show(false);
}

}  // namespace nocturo
