#pragma once

#include <QByteArray>
#include <QtGui/qwindowdefs.h>
#include <optional>

class QWindow;

namespace quilo::platform {

// What the program's own windows ask of the window system: panels that float
// above everything, the main window's taskbar entry, and the keyboard for a
// picker that must not take the focus from the window it works on. Main
// thread; every call does nothing (or answers "no") where the window system
// offers no such thing.
class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // Whether a compositing manager draws the screen, so that translucent
    // windows show what is beneath them.
    virtual bool compositorRunning() = 0;
    // Whether an old-style system tray (a panel that embeds tray icons) runs;
    // the newer D-Bus tray hosts are not its business.
    virtual bool systemTrayOwned() = 0;

    // Marks a floating panel: a stable window class, so that window-manager
    // rules and tests can find it, on every desktop, above other windows and
    // out of task bars and pagers.
    virtual void markFloatingPanel(QWindow* window, const QByteArray& windowClass) = 0;

    // Leaves a top-level window's title bar without a title, not even the
    // program's name (which the toolkit adds to an empty or blank title).
    // Holds until the window's title is set again.
    virtual void blankTitle(QWindow* window) = 0;

    // Shows or hides a top-level window's taskbar entry.
    virtual void setShownInTaskbar(QWindow* window, bool shown) = 0;
    // Whether the window is left out of the taskbar.
    virtual bool isSkippingTaskbar(QWindow* window) = 0;

    // Sends every key to `window` without moving the focus; false while the
    // server refuses (the window is not mapped yet, another client holds it).
    virtual bool grabKeyboard(QWindow* window) = 0;
    virtual void releaseKeyboard(QWindow* window) = 0;

    // The window that holds the keyboard focus, none when it cannot be told.
    virtual std::optional<WId> focusedWindow() = 0;
    // Moves the keyboard focus to `window`.
    virtual void focusWindow(WId window) = 0;
};

}  // namespace quilo::platform
