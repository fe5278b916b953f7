#include "TrayApp.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

#include "DesktopAppearance.h"
#include "PanelView.h"
#include "PanelWindow.h"
#include "StatusNotifierItem.h"
#include "TrayIcons.h"

namespace nocturo {

TrayApp::TrayApp(AwakeController& controller, const RunLoop& clock, Defaults& defaults,
                 QDBusConnection sessionBus, const Compositing& compositing)
    : m_controller(controller),
      m_bus(std::move(sessionBus)),
      m_compositing(compositing),
      m_model(controller, clock, defaults),
      m_view(std::make_unique<PanelView>(m_model, m_theme)) {
    m_appearance = std::make_unique<DesktopAppearance>(m_theme, m_bus);
    connect(m_view.get(), &PanelView::quitRequested, this, &TrayApp::quitRequested);
    // Views draw whole states: the controller tells once per action.
    m_listening = m_model.observe([this] {
        m_view->render();
        renderLabel();
    });
    connect(&m_theme, &Theme::changed, this, [this] {
        m_shownLabel.reset();
        renderLabel();
    });
}

TrayApp::~TrayApp() = default;

void TrayApp::start() {
    if (m_bus.isConnected() && StatusNotifierItem::watcherAvailable(m_bus)) {
        m_host = Host::statusNotifier;
        makeItem();
        m_window = std::make_unique<PanelWindow>(*m_view, m_theme, m_compositing,
                                                 PanelWindow::Style::popup);
        renderLabel();
        return;
    }
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_host = Host::systemTray;
        m_systemTray = std::make_unique<QSystemTrayIcon>();
        auto* menu = new QMenu;
        menu->addAction(QStringLiteral("Open Nocturo"), this, [this] { showPanel(); });
        menu->addAction(QStringLiteral("Quit"), this, &TrayApp::quitRequested);
        m_systemTray->setContextMenu(menu);
        connect(m_systemTray.get(), &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    if (reason == QSystemTrayIcon::Trigger)
                        togglePanel(m_systemTray->geometry().center());
                });
        renderLabel();
        m_systemTray->show();
        m_window = std::make_unique<PanelWindow>(*m_view, m_theme, m_compositing,
                                                 PanelWindow::Style::popup);
        return;
    }
    // No tray at all: the panel is the app's window, shown now and again on each launch.
    m_host = Host::none;
    m_window =
        std::make_unique<PanelWindow>(*m_view, m_theme, m_compositing, PanelWindow::Style::window);
    showPanel();
}

void TrayApp::makeItem() {
    m_item = std::make_unique<StatusNotifierItem>(
        m_bus,
        StatusNotifierItem::MenuLabels{QStringLiteral("Open Nocturo"), QStringLiteral("Quit")});
    connect(m_item.get(), &StatusNotifierItem::activated, this,
            [this](QPoint at) { togglePanel(at); });
    connect(m_item.get(), &StatusNotifierItem::secondaryActivated, this,
            [this](QPoint at) { togglePanel(at); });
    connect(m_item.get(), &StatusNotifierItem::contextMenuRequested, this,
            [this](QPoint at) { showPanel(at); });
    connect(&m_item->menu(), &TrayMenu::openRequested, this, [this] { showPanel(); });
    connect(&m_item->menu(), &TrayMenu::quitRequested, this, &TrayApp::quitRequested);
}

void TrayApp::useSessionBus(QDBusConnection sessionBus) {
    m_bus = std::move(sessionBus);
    m_appearance = std::make_unique<DesktopAppearance>(m_theme, m_bus);
    if (m_host != Host::statusNotifier)
        return;
    // The old item went with the old connection: a new one registers with the watcher there.
    m_item.reset();
    makeItem();
    m_shownLabel.reset();
    renderLabel();
}

void TrayApp::togglePanel(std::optional<QPoint> click) {
    m_screens.setClickPoint(click);
    m_window->toggle(m_host == Host::none ? nullptr : &m_placement);
}

void TrayApp::showPanel(std::optional<QPoint> click) {
    m_screens.setClickPoint(click);
    m_window->present(m_host == Host::none ? nullptr : &m_placement);
}

void TrayApp::renderLabel() {
    const MenuBarLabel label =
        MenuBarLabel::of(m_controller.session().get(), m_controller.now().get());
    if (label == m_shownLabel)
        return;
    m_shownLabel = label;
    const QColor color =
        label.on ? m_theme.noxa() : QApplication::palette().color(QPalette::WindowText);
    const QString sentence = QString::fromStdString(label.accessibleName);
    if (m_item) {
        std::vector<StatusNotifierItem::Pixmap> pixmaps;
        for (const QImage& image : TrayIcons::images(color)) {
            StatusNotifierItem::Pixmap pixmap{image.width(), image.height(), {}};
            pixmap.argb32.reserve(image.width() * image.height() * 4);
            for (int y = 0; y < image.height(); ++y) {
                const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
                for (int x = 0; x < image.width(); ++x) {
                    const QRgb pixel = row[x];
                    pixmap.argb32.append(static_cast<char>(qAlpha(pixel)));
                    pixmap.argb32.append(static_cast<char>(qRed(pixel)));
                    pixmap.argb32.append(static_cast<char>(qGreen(pixel)));
                    pixmap.argb32.append(static_cast<char>(qBlue(pixel)));
                }
            }
            pixmaps.push_back(std::move(pixmap));
        }
        m_item->setIcon(std::move(pixmaps));
        m_item->setToolTip(sentence);
        // The widest countdown keeps the host's room for the label steady.
        m_item->setLabel(QString::fromStdString(label.text.value_or("")),
                         label.text ? QStringLiteral("59m") : QString());
    }
    if (m_systemTray) {
        m_systemTray->setIcon(TrayIcons::icon(color));
        // This kind of tray shows no text beside the icon: the countdown goes in the tooltip.
        m_systemTray->setToolTip(sentence);
    }
}

}  // namespace nocturo
