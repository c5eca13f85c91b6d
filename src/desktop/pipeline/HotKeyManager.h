#pragma once

#include "desktop/pipeline/HotKeyClassifier.h"
#include "platform/keys/AccessibilityTrust.h"
#include "platform/keys/HotKeyEventSource.h"
#include "platform/prefs/Preferences.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>

namespace quilo {

// Watches every key of the session and reports the recognised gestures as
// signals on the main thread. The classification runs on the capture
// thread; this object only installs, watches and removes the capture.
class HotKeyManager : public QObject {
    Q_OBJECT
public:
    static constexpr auto kWatchdogInterval = std::chrono::seconds(30);
    // A capture that ends on its own (a lost X connection) is started again
    // after this delay, doubled while restarts keep failing or the restarted
    // capture ends again soon, up to the watchdog's interval.
    static constexpr auto kRestartInitialDelay = std::chrono::milliseconds(100);
    static constexpr auto kRestartMaxDelay = std::chrono::milliseconds(kWatchdogInterval);
    static constexpr auto kStableCaptureRun = std::chrono::seconds(10);
    static constexpr const char* kDictationKeyPreference = "quilo.hotkeys.dictationKey";

    static HotKeyManager& shared();

    // Without `preferences`, the shared preferences are read at installation.
    HotKeyManager(std::shared_ptr<platform::HotKeyEventSource> source,
                  std::shared_ptr<platform::AccessibilityTrust> trust, platform::Preferences* preferences = nullptr,
                  QObject* parent = nullptr);
    ~HotKeyManager() override;

    // Runs once until teardown: installs the capture and starts the watchdog.
    void setup();
    // Installs the capture when the session allows it, with the dictation key
    // the preferences name; does not look at isSetup.
    void installEventTap();
    void startWatchdog();
    // Stops the watchdog and removes the capture.
    void teardown();

    bool isSetup() const { return m_isSetup; }
    // For the permission watch, which reinstalls and then marks the manager set up.
    void markSetUp() { m_isSetup = true; }
    bool isTapInstalled() const { return m_tapInstalled; }
    bool hasWatchdog() const { return m_watchdog.isActive(); }
    platform::AccessibilityTrust& accessibilityTrust() const { return *m_trust; }

    // The X keysym name of the key that stands in for Fn (preference
    // "quilo.hotkeys.dictationKey"); a running capture picks it up at once.
    void setDictationKey(const QString& keysymName);

    // One watchdog tick: restarts a capture that ended on its own.
    void watchdogTick();

    // The wait before the next restart of a lost capture; pending while a restart is scheduled.
    std::chrono::milliseconds restartDelay() const { return m_restartDelay; }
    bool restartPending() const { return m_restartTimer.isActive(); }

Q_SIGNALS:
    void optionSpace();
    void fnKeyDown();
    void fnKeyUp();
    void noteModeDown();
    void noteModeUp();
    void characterTyped(const QString& text);
    void textInputReset();
    // Escape was pressed (it still reaches the focused application).
    void escapePressed();
    // A mark of the key stream (platform::HotKeyEvent::mark): a keyboard grab
    // by `client` (tag 0) or its tagged mark. Comes after every gesture of the
    // keys the server handled before the request.
    void keyStreamMarked(quint64 client, quint32 tag);

private:
    std::expected<void, QString> startCapture();
    void deliver(HotKeyGesture gesture, const QString& text);
    void captureEnded();
    void scheduleRestart();
    void restartLostCapture();

    std::shared_ptr<platform::HotKeyEventSource> m_source;
    std::shared_ptr<platform::AccessibilityTrust> m_trust;
    platform::Preferences* m_preferences = nullptr;
    QTimer m_watchdog;
    QTimer m_restartTimer;
    std::chrono::milliseconds m_restartDelay = kRestartInitialDelay;
    std::chrono::steady_clock::time_point m_lastRestart{};
    bool m_isSetup = false;
    bool m_tapInstalled = false;
};

}  // namespace quilo
