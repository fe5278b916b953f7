#include "ui/TrayApp.h"

#include <QColor>

#include "ui/PanelView.h"
#include "ui/PanelWindow.h"
#include "ui/TrayIcons.h"

namespace nocturo {

TrayApp::TrayApp(PanelParts parts, const RunLoop& clock, Defaults& defaults,
                 DesktopAppearance& appearance, const Compositing& compositing,
                 std::unique_ptr<TrayHost> host)
    : m_session(parts.session),
      m_appearance(appearance),
      m_compositing(compositing),
      m_model(std::move(parts), clock, defaults),
      m_view(std::make_unique<PanelView>(m_model, m_theme)),
      m_host(std::move(host)) {
    followAppearance();
    connect(m_view.get(), &PanelView::quitRequested, this, &TrayApp::quitRequested);
    // Views draw whole states: each part tells once per action.
    m_listening = m_model.observe([this] {
        m_view->render();
        render();
    });
    m_appearanceListening = m_appearance.observe([this] {
        followAppearance();
        render();
    });
}

TrayApp::~TrayApp() = default;

void TrayApp::start() {
    if (m_host) {
        m_host->setEvents({
            .activated = [this](QPoint at) { togglePanel(at); },
            .secondaryActivated = [this](QPoint at) { togglePanel(at); },
            .contextMenu = [this](QPoint at) { showPanel(at); },
            .menuChosen = [this](int id) { menuChosen(id); },
        });
        m_window = std::make_unique<PanelWindow>(*m_view, m_theme, m_compositing,
                                                 PanelWindow::Style::popup);
        render();
        m_host->show();
        return;
    }
    // No tray at all: the panel is the app's window, shown now and again on each launch.
    m_window =
        std::make_unique<PanelWindow>(*m_view, m_theme, m_compositing, PanelWindow::Style::window);
    showPanel();
}

void TrayApp::togglePanel(std::optional<QPoint> click) {
    m_screens.setClickPoint(click);
    m_window->toggle(m_host ? &m_placement : nullptr);
}

void TrayApp::showPanel(std::optional<QPoint> click) {
    m_screens.setClickPoint(click);
    m_window->present(m_host ? &m_placement : nullptr);
}

void TrayApp::followAppearance() {
    m_theme.setDark(TrayColors::windowsAreDark(m_appearance.facts()));
}

void TrayApp::menuChosen(int id) {
    switch (m_menu.activate(id)) {
        case TrayMenuModel::Outcome::openPanel:
            showPanel();
            break;
        case TrayMenuModel::Outcome::quit:
            Q_EMIT quitRequested();
            break;
        case TrayMenuModel::Outcome::done:
        case TrayMenuModel::Outcome::unknown:
            break;
    }
}

void TrayApp::render() {
    if (!m_host)
        return;
    renderItem();
    m_host->setMenu(m_menu.items());
}

void TrayApp::renderItem() {
    const MenuBarLabel label = MenuBarLabel::of(m_session.session().get(), m_session.now().get());
    const TrayColors colors = TrayColors::forBar(m_appearance.facts());
    if (label == m_shownLabel && colors == m_shownColors)
        return;
    m_shownLabel = label;
    m_shownColors = colors;
    const Rgb rgb = label.on ? colors.on : colors.off;
    // While nothing runs, hosts that recolour symbolic icons draw the glyph in the bar's own
    // foreground; while a session runs only the drawn green says so.
    m_host->setIcon(label.on ? QString() : QString::fromLatin1(TrayIcons::symbolicName),
                    TrayIcons::images(QColor(rgb.red, rgb.green, rgb.blue)));
    m_host->setToolTip(QString::fromStdString(label.accessibleName));
    // The widest countdown keeps the host's room for the label steady.
    m_host->setLabel(QString::fromStdString(label.text.value_or("")),
                     label.text ? QStringLiteral("59m") : QString());
}

}  // namespace nocturo
