#pragma once

#include "platform/window/WindowSystem.h"

namespace quilo::platform {

// The X server of the running Qt application (the xcb platform): EWMH
// properties and messages for panels and the taskbar, the compositing
// manager's selection, Qt's keyboard grab and the core input focus. Off the
// xcb platform (offscreen, Wayland) it does nothing.
class X11WindowSystem final : public WindowSystem {
public:
    bool compositorRunning() override;
    bool systemTrayOwned() override;
    void markFloatingPanel(QWindow* window, const QByteArray& windowClass) override;
    void setShownInTaskbar(QWindow* window, bool shown) override;
    bool isSkippingTaskbar(QWindow* window) override;
    void blankTitle(QWindow* window) override;
    bool grabKeyboard(QWindow* window) override;
    void releaseKeyboard(QWindow* window) override;
    std::optional<WId> focusedWindow() override;
    void focusWindow(WId window) override;
};

}  // namespace quilo::platform
