// The app's preview mode: the panel in an ordinary fixed-size window, in a chosen state, without
// serving agents; optionally a PNG picture of it a second later. Offscreen, the window is laid
// out and drawn but never mapped, so nothing of it shows on any screen. It prints
// "PREVIEW_WINDOW {number}" once shown and "SNAPSHOT {path}" after the picture; closing the
// window emits `closed`, after which the app ends.
#pragma once

#include <QString>
#include <QWidget>

#include <optional>

namespace nocturo {

class PanelView;
class Theme;

class PreviewWindow final : public QWidget {
    Q_OBJECT

public:
    struct Options {
        bool offscreen = false;
        std::optional<QString> snapshotPath;
    };

    PreviewWindow(PanelView& view, const Theme& theme, Options options);
    ~PreviewWindow() override;

    // Shows the window, prints its line and arms the snapshot.
    void present();

Q_SIGNALS:
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void snapshot();

    PanelView& m_view;
    const Theme& m_theme;
    Options m_options;
};

}  // namespace nocturo
