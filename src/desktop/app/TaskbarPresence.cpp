/*
 * Sets and reads a widget's taskbar hint through the window system; both calls first force the
 * native window into being, because windowHandle() can be null before that.
 */
#include "desktop/app/TaskbarPresence.h"

#include "platform/window/WindowSystem.h"

#include <QWidget>

namespace quilo {

void setShownInTaskbar(QWidget* window, bool shown, platform::WindowSystem& windows)
{
    if (!window) return;
    window->winId();  // the hint lives on the native window
    windows.setShownInTaskbar(window->windowHandle(), shown);
}

bool isSkippingTaskbar(QWidget* window, platform::WindowSystem& windows)
{
    if (!window) return false;
    window->winId();
    return windows.isSkippingTaskbar(window->windowHandle());
}

}  // namespace quilo
