/*
 * Keeps window-system state in memory: calls that change something update public fields, and calls
 * that ask are answered from such fields, which a test can set beforehand. Some state runs both
 * ways, so a focus request changes the next focus answer, and a taskbar change shows in the next
 * taskbar query. Windows serve only as pointer values and are never dereferenced.
 */
#pragma once

#include "platform/window/WindowSystem.h"

#include <QHash>
#include <QList>
#include <QSet>

namespace quilo::platform {

// Remembers what the windows asked for and answers what the test sets.
class FakeWindowSystem final : public WindowSystem {
public:
    bool compositorRunning() override { return compositor; }
    bool systemTrayOwned() override { return trayOwned; }
    void markFloatingPanel(QWindow* window, const QByteArray& windowClass) override
    {
        floatingPanels.insert(window, windowClass);
    }
    void setShownInTaskbar(QWindow* window, bool shown) override
    {
        if (shown)
            skippingTaskbar.remove(window);
        else
            skippingTaskbar.insert(window);
    }
    bool isSkippingTaskbar(QWindow* window) override { return skippingTaskbar.contains(window); }
    void blankTitle(QWindow* window) override { blankTitles.insert(window); }
    bool grabKeyboard(QWindow* window) override
    {
        // A refusal leaves an earlier holder in place.
        if (refuseGrab) return false;
        keyboardHolder = window;
        return true;
    }
    void releaseKeyboard(QWindow* window) override
    {
        // Only the current holder can let go: when A grabs and then B, releasing A leaves B
        // holding.
        if (keyboardHolder == window) keyboardHolder = nullptr;
    }
    std::optional<WId> focusedWindow() override { return focus; }
    void focusWindow(WId window) override
    {
        focusRequests.append(window);
        focus = window;
    }

    bool compositor = false;
    bool trayOwned = false;
    bool refuseGrab = false;
    QHash<QWindow*, QByteArray> floatingPanels;
    QSet<QWindow*> skippingTaskbar;
    QSet<QWindow*> blankTitles;
    QWindow* keyboardHolder = nullptr;
    std::optional<WId> focus;
    QList<WId> focusRequests;
};

}  // namespace quilo::platform
