#include "desktop/ui/panels/FloatingWindow.h"

#include <QGuiApplication>
#include <QWidget>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quilo {

Display* x11Display()
{
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) return x11->display();
    return nullptr;
}

void markFloatingPanelWindow(QWidget* widget, const QByteArray& windowClass)
{
    widget->winId();  // creates the native window
    Display* display = x11Display();
    if (!display) return;
    const auto window = static_cast<Window>(widget->winId());
    QByteArray name(windowClass);
    XClassHint hint{name.data(), name.data()};
    XSetClassHint(display, window, &hint);
    const unsigned long allDesktops = 0xFFFFFFFFul;
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_DESKTOP", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&allDesktops), 1);
    Atom states[] = {XInternAtom(display, "_NET_WM_STATE_STICKY", False),
                     XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False),
                     XInternAtom(display, "_NET_WM_STATE_SKIP_PAGER", False),
                     XInternAtom(display, "_NET_WM_STATE_ABOVE", False)};
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states), int(std::size(states)));
    XFlush(display);
}

}  // namespace quilo
