#pragma once

class QWidget;

namespace quilo::platform {
class WindowSystem;
}

namespace quilo {

// Shows or hides a top-level window's entry in the desktop's taskbar (the
// window manager's skip-taskbar state). Does nothing where the window system
// has no taskbar hint.
void setShownInTaskbar(QWidget* window, bool shown, platform::WindowSystem& windows);

// Whether the window manager is asked to leave the window out of the taskbar.
bool isSkippingTaskbar(QWidget* window, platform::WindowSystem& windows);

}  // namespace quilo
