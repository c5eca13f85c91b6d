#include "desktop/pipeline/HotKeyClassifier.h"

#include <QTimer>

namespace quilo {

using platform::HotKeyEvent;

const char* hotKeyGestureName(HotKeyGesture gesture)
{
    switch (gesture) {
    case HotKeyGesture::optionSpace: return "optionSpace";
    case HotKeyGesture::fnKeyDown: return "fnKeyDown";
    case HotKeyGesture::fnKeyUp: return "fnKeyUp";
    case HotKeyGesture::noteModeDown: return "noteModeDown";
    case HotKeyGesture::noteModeUp: return "noteModeUp";
    case HotKeyGesture::characterTyped: return "characterTyped";
    case HotKeyGesture::textInputReset: return "textInputReset";
    case HotKeyGesture::escape: return "escape";
    }
    return "?";
}

QtGestureTimer::QtGestureTimer() : m_timer(std::make_unique<QTimer>())
{
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(m_timer.get(), &QTimer::timeout, [this] {
        if (m_fire) m_fire();
    });
}

QtGestureTimer::~QtGestureTimer() = default;

void QtGestureTimer::start(std::chrono::milliseconds delay, std::function<void()> fire)
{
    m_fire = std::move(fire);
    m_timer->start(delay);
}

void QtGestureTimer::cancel() { m_timer->stop(); }

bool QtGestureTimer::isActive() const { return m_timer->isActive(); }

HotKeyClassifier::HotKeyClassifier(Report report, std::unique_ptr<GestureTimer> timer, Clock clock)
    : m_report(std::move(report)), m_timer(std::move(timer)),
      m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); }))
{}

void HotKeyClassifier::handle(const HotKeyEvent& event) { classify(event); }

bool HotKeyClassifier::classify(const HotKeyEvent& event)
{
    switch (event.type) {
    case HotKeyEvent::Type::flagsChanged: onFlagsChanged(event); return false;
    case HotKeyEvent::Type::keyDown: return onKeyDown(event);
    case HotKeyEvent::Type::mouseDown:
    case HotKeyEvent::Type::focusChanged:
        // A click may move the caret, and another window has a caret of its
        // own: what was typed before no longer ends at it.
        m_report(HotKeyGesture::textInputReset, {});
        return false;
    case HotKeyEvent::Type::captureLost: onCaptureLost(); return false;
    case HotKeyEvent::Type::mark: return false;  // a point of the stream, not a gesture
    }
    return false;
}

void HotKeyClassifier::onFlagsChanged(const HotKeyEvent& event)
{
    const auto now = m_clock();
    m_controlHeld = event.controlDown;
    m_fnPhysicallyDown = event.dictationKeyDown;
    if (event.dictationKeyDown && !m_fnKeyPressed) {
        if (m_lastFnKeyDownTime && now - *m_lastFnKeyDownTime < kDebounceInterval) return;
        m_fnKeyPressed = true;
        m_fnHoldConfirmed = false;
        m_lastFnKeyDownTime = now;
        cancelHold();
        m_timer->start(kHoldThreshold, [this] { holdTimerFired(); });
    } else if (!event.dictationKeyDown && m_fnKeyPressed) {
        // A release is the key's real state: never debounced, or a quick
        // double tap would leave a gesture live that nobody holds.
        m_lastFnKeyUpTime = now;
        releaseGesture();
    }
}

void HotKeyClassifier::releaseGesture()
{
    m_fnKeyPressed = false;
    cancelHold();
    if (m_fnHoldConfirmed) {
        m_fnHoldConfirmed = false;
        m_report(m_isNoteMode ? HotKeyGesture::noteModeUp : HotKeyGesture::fnKeyUp, {});
    }
    m_isNoteMode = false;
}

void HotKeyClassifier::holdTimerFired()
{
    cancelHold();
    if (!m_fnKeyPressed || !m_fnPhysicallyDown) return;
    m_fnHoldConfirmed = true;
    m_isNoteMode = m_controlHeld;
    m_report(m_isNoteMode ? HotKeyGesture::noteModeDown : HotKeyGesture::fnKeyDown, {});
}

bool HotKeyClassifier::onKeyDown(const HotKeyEvent& event)
{
    if (m_fnKeyPressed && !m_fnHoldConfirmed) cancelHold();

    const auto& mods = event.modifiers;
    // The stand-in dictation key is usually a Control key itself, so the
    // event's Control flag may be nothing but the dictation key: while it is
    // down, only another physical Control key counts as Control.
    const bool controlHeld = mods.control && (!m_fnPhysicallyDown || m_controlHeld);
    if (mods.option && !controlHeld && !mods.command && !mods.shift && event.isSpace) {
        m_report(HotKeyGesture::optionSpace, {});
        return true;
    }
    if (mods.function || mods.command || mods.option || mods.control) {
        m_report(HotKeyGesture::textInputReset, {});
        return false;
    }
    QString text = event.text.left(kMaxTextUnits);
    if (text.isEmpty()) {
        m_report(HotKeyGesture::textInputReset, {});
        return false;
    }
    bool printable = true;
    for (char32_t scalar : text.toUcs4()) {
        if (scalar <= 31 && scalar != 9 && scalar != 10 && scalar != 13) {
            printable = false;
            break;
        }
    }
    m_report(printable ? HotKeyGesture::characterTyped : HotKeyGesture::textInputReset, printable ? text : QString());
    if (event.isEscape && !event.isAutorepeat && !mods.shift) m_report(HotKeyGesture::escape, {});
    return false;
}

void HotKeyClassifier::onCaptureLost()
{
    // No release will ever come for a key held now: end what is live.
    m_fnPhysicallyDown = false;
    m_controlHeld = false;
    if (m_fnKeyPressed) releaseGesture();
    m_report(HotKeyGesture::textInputReset, {});
}

}  // namespace quilo
