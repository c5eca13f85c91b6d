#pragma once

#include "desktop/pipeline/StatusIconPresenting.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

class QDBusServiceWatcher;
class QMenu;
class QPainter;
class QSystemTrayIcon;

namespace quilo {

// The program's icon in the system tray: one small mark whose colour and
// motion say whether the assistant is idle, recording a dictation or a note,
// processing, done or failed. Main thread only.
class StatusItemController : public QObject, public StatusIconPresenting {
    Q_OBJECT
public:
    using VisualState = StatusVisualState;

    static constexpr auto kBlinkInterval = std::chrono::milliseconds(600);
    static constexpr auto kTransientDuration = std::chrono::milliseconds(1000);
    static constexpr auto kSpinnerTurn = std::chrono::milliseconds(1920);
    // A tray shows a picture, not a layer: the turn is drawn in this many steps.
    static constexpr int kSpinnerSteps = 16;
    static constexpr qreal kIconSize = 18;  // the mark's design size, in logical pixels
    static constexpr const char* kToolTip = "Quilo";
    static constexpr qreal kDimmedAlpha = 0.55;
    static constexpr qreal kProcessingAlpha = 0.3;

    enum class Tray { system, none };

    // With Tray::none no tray icon is made (a test that only looks at the
    // states); the states run all the same. With Tray::system the icon is made
    // as soon as the desktop has a tray: at once, or when a StatusNotifier
    // host comes onto the session bus later (a panel that starts after us).
    explicit StatusItemController(Tray tray = Tray::system, QObject* parent = nullptr);
    ~StatusItemController() override;

    void setState(VisualState state) override;
    // Stops every motion and drops the callback; the tray icon stays until the end.
    void teardown();

    // Runs on every setState(), before anything else, even when nothing changes.
    std::function<void()> onStatusChange;

    // Null without a tray icon.
    QSystemTrayIcon* statusItem() const { return m_statusItem.get(); }

    // Whether the desktop shows a tray now: a StatusNotifier host on the
    // session bus, or an XEmbed tray on the X screen. Asked without Qt's own
    // check, which decides once per process and never looks again.
    static bool trayHostPresent();
    // The menu the icon opens (not owned), in place of the one before; a tray
    // host is told of it with one layout update.
    void setMenu(QMenu* menu);

    VisualState visualState() const { return m_visualState; }
    int animationFrame() const { return m_animationFrame; }
    int spinnerStep() const { return m_spinnerStep; }
    bool isSpinning() const { return m_spinnerShown && m_spinnerTimer.isActive(); }
    bool isBlinking() const { return m_animationTimer.isActive(); }
    bool hasTransient() const { return m_transientTimer.isActive(); }
    // The icon last handed to the tray (also kept without a tray).
    const QIcon& currentIcon() const { return m_icon; }

    // The current picture at `pixelSize` device pixels a side for a screen of `devicePixelRatio`.
    QImage renderIcon(int logicalSize, qreal devicePixelRatio) const;

    // Strokes the mark for `state` centred in `rect`, scaled from its 18 x 18 design.
    static void drawIcon(QPainter& painter, const QRectF& rect, VisualState state, int animationFrame, int spinnerStep);

    // What the timers do; public so that tests step them without waiting.
    void blinkTick();
    void transientElapsed();
    void spinnerTick();

Q_SIGNALS:
    // The tray icon was made after the controller: a tray host came late.
    void trayShown();

private:
    void createTrayIcon();
    void attachMenu();
    Q_SLOT void trayHostMayHaveCome();
    void showTransient(VisualState state);
    void applyVisualState();
    void updateIcon();

    std::unique_ptr<QSystemTrayIcon> m_statusItem;
    QDBusServiceWatcher* m_hostWatcher = nullptr;
    QPointer<QMenu> m_menu;
    QTimer m_animationTimer;
    QTimer m_transientTimer;
    QTimer m_spinnerTimer;
    int m_animationFrame = 0;
    int m_spinnerStep = 0;
    bool m_spinnerShown = false;
    VisualState m_visualState = VisualState::idle;
    QIcon m_icon;
};

}  // namespace quilo
