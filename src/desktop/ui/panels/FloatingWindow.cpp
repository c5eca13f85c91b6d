/*
 * Calls winId() first because windowHandle() is null until the native window exists, then passes
 * that handle on for marking.
 */
#include "desktop/ui/panels/FloatingWindow.h"

#include "platform/window/WindowSystem.h"

#include <QWidget>

namespace quilo {

void markFloatingPanelWindow(QWidget* widget, const QByteArray& windowClass, platform::WindowSystem& windows)
{
    widget->winId();  // creates the native window
    windows.markFloatingPanel(widget->windowHandle(), windowClass);
}

}  // namespace quilo
