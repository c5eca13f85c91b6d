#pragma once

#include <QByteArray>

class QWidget;

namespace quilo::platform {
class WindowSystem;
}

namespace quilo {

// Marks a floating panel's native window through the window system: a stable
// window class, so that window-manager rules and tests can find it, on every
// desktop, above other windows and out of task bars and pagers. Creates the
// native window.
void markFloatingPanelWindow(QWidget* window, const QByteArray& windowClass, platform::WindowSystem& windows);

}  // namespace quilo
