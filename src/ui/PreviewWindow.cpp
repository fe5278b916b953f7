#include "ui/PreviewWindow.h"

#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

#include "ui/Controls.h"
#include "ui/PanelView.h"
#include "ui/Theme.h"

namespace nocturo {

PreviewWindow::PreviewWindow(PanelView& view, const Theme& theme, Options options)
    : m_view(view), m_theme(theme), m_options(std::move(options)) {
    setObjectName(QStringLiteral("previewWindow"));
    setWindowTitle(QStringLiteral("Nocturo"));
    describeAs(this, QAccessible::Window);
    if (m_options.offscreen) {
        // Shown to Qt, which lays it out and draws it, but never mapped on a screen.
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        setAttribute(Qt::WA_DontShowOnScreen);
    } else {
        // Fixed in size: said in full, or Qt adds a maximise button.
        setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(&m_view);
}

PreviewWindow::~PreviewWindow() {
    layout()->removeWidget(&m_view);
    m_view.setParent(nullptr);
}

void PreviewWindow::present() {
    m_view.render();
    adjustSize();
    if (m_options.offscreen) {
        show();
    } else {
        show();
        raise();
        activateWindow();
    }
    std::printf("PREVIEW_WINDOW %llu\n", static_cast<unsigned long long>(winId()));
    std::fflush(stdout);
    if (m_options.snapshotPath)
        QTimer::singleShot(1000, this, &PreviewWindow::snapshot);
}

void PreviewWindow::snapshot() {
    const QPixmap picture = grab();
    if (picture.isNull())
        return;
    // A picture that cannot be written is only not there; the line says it was tried.
    (void)picture.save(*m_options.snapshotPath, "PNG");
    std::printf("SNAPSHOT %s\n", m_options.snapshotPath->toLocal8Bit().constData());
    std::fflush(stdout);
}

void PreviewWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    Q_EMIT closed();
}

void PreviewWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), m_theme.backdrop());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(m_theme.separator(), 1));
    painter.setBrush(m_theme.surface());
    painter.drawRoundedRect(QRectF(m_view.geometry()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
}

}  // namespace nocturo
