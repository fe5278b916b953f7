// Whether the desktop composites windows, that is blends each with what lies behind it. Without
// a compositor a window's transparent pixels show as black, so a rounded window must take its
// shape from a mask instead of from alpha. A platform service: the app gives the X11 one (see
// X11Compositing), tests a settable one.
//
//   if (compositing.active()) clearMask(); else setMask(roundedRegion);
#pragma once

namespace nocturo {

class Compositing {
public:
    virtual ~Compositing() = default;
    // True while a compositor runs. Cheap enough to ask each time a window is shown and, while
    // one is shown, once a second.
    [[nodiscard]] virtual bool active() const = 0;
};

// Where compositing is certain (Wayland; no screen at all) or cannot be asked.
class AlwaysCompositing final : public Compositing {
public:
    [[nodiscard]] bool active() const override { return true; }
};

// Settable, for tests.
class SettableCompositing final : public Compositing {
public:
    explicit SettableCompositing(bool active = true) : m_active(active) {}
    [[nodiscard]] bool active() const override { return m_active; }
    void set(bool active) { m_active = active; }

private:
    bool m_active;
};

}  // namespace nocturo
