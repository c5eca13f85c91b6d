#pragma once

#include "platform/keys/HotKeyEventSource.h"

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace quilo {

// What the key watch recognises; each one is reported to the main thread.
enum class HotKeyGesture {
    optionSpace,     // Option (Alt) + Space: the correction picker
    fnKeyDown,       // dictation hold confirmed
    fnKeyUp,         // dictation hold released
    noteModeDown,    // note hold confirmed
    noteModeUp,      // note hold released
    characterTyped,  // a key press that carries printable text
    textInputReset,  // a key press (or click) that breaks typed text
    escape,          // Escape without modifiers (reported after its textInputReset)
};

const char* hotKeyGestureName(HotKeyGesture gesture);

// A one-shot timer of the thread that owns the classifier.
class GestureTimer {
public:
    virtual ~GestureTimer() = default;
    virtual void start(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
};

// QTimer-based; must be created, used and destroyed on one thread.
class QtGestureTimer : public GestureTimer {
public:
    QtGestureTimer();
    ~QtGestureTimer() override;
    void start(std::chrono::milliseconds delay, std::function<void()> fire) override;
    void cancel() override;
    bool isActive() const override;

private:
    std::unique_ptr<QTimer> m_timer;
    std::function<void()> m_fire;
};

// Turns the neutral key events into gestures: the dictation key held for
// 0.3 s (a note when the other Control key is down at that moment),
// Option+Space, and typed text or resets for the snippet buffer. Lives on
// the capture thread; never blocks.
class HotKeyClassifier : public platform::HotKeyEventHandler {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Report = std::function<void(HotKeyGesture gesture, const QString& text)>;

    static constexpr auto kDebounceInterval = std::chrono::milliseconds(100);
    static constexpr auto kHoldThreshold = std::chrono::milliseconds(300);
    static constexpr int kMaxTextUnits = 8;

    HotKeyClassifier(Report report, std::unique_ptr<GestureTimer> timer, Clock clock = {});

    void handle(const platform::HotKeyEvent& event) override;
    // Returns whether the event is removed from the stream (Option+Space only).
    bool classify(const platform::HotKeyEvent& event);
    void holdTimerFired();

    bool fnKeyPressed() const { return m_fnKeyPressed; }
    bool fnHoldConfirmed() const { return m_fnHoldConfirmed; }
    bool isNoteMode() const { return m_isNoteMode; }
    bool holdPending() const { return m_timer->isActive(); }

private:
    void onFlagsChanged(const platform::HotKeyEvent& event);
    bool onKeyDown(const platform::HotKeyEvent& event);
    void onCaptureLost();
    void cancelHold() { m_timer->cancel(); }
    void releaseGesture();

    Report m_report;
    std::unique_ptr<GestureTimer> m_timer;
    Clock m_clock;

    bool m_fnKeyPressed = false;
    bool m_fnPhysicallyDown = false;
    bool m_fnHoldConfirmed = false;
    std::optional<std::chrono::steady_clock::time_point> m_lastFnKeyDownTime;
    std::optional<std::chrono::steady_clock::time_point> m_lastFnKeyUpTime;
    bool m_controlHeld = false;
    bool m_isNoteMode = false;
};

}  // namespace quilo
