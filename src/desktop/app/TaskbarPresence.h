#pragma once

class QWidget;

namespace quilo {

// Shows or hides a top-level window's entry in the desktop's taskbar (the
// window manager's skip-taskbar state). Does nothing off X11.
void setShownInTaskbar(QWidget* window, bool shown);

// Whether the window manager is asked to leave the window out of the taskbar.
bool isSkippingTaskbar(QWidget* window);

}  // namespace quilo
