#pragma once

#include <QByteArray>

class QWidget;
typedef struct _XDisplay Display;

namespace quilo {

// The X display the program's windows live on, or none (another platform).
Display* x11Display();

// Marks a floating panel's native window: a stable window class, so that
// window-manager rules and tests can find it, on every desktop, above other
// windows and out of task bars and pagers. Creates the native window.
void markFloatingPanelWindow(QWidget* window, const QByteArray& windowClass);

}  // namespace quilo
