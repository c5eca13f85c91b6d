/*
 * Runs the key capture and turns what is recognised on its thread into Qt signals. Gestures, marks
 * and the end of a capture are queued to the manager's thread in the order they were reported.
 * m_tapInstalled says that a capture is wanted, and the source's isRunning() whether there is one;
 * the restart timer and the watchdog act when the first holds without the second. Teardown clears
 * the flag, so a late report of an ended capture restarts nothing.
 */
#include "desktop/pipeline/HotKeyManager.h"

#include "core/Log.h"
#include "platform/PlatformFactory.h"

#include <QPointer>

namespace quilo {

namespace {

// Feeds the classifier, passes the stream's marks on in their place among
// the gestures, and tells the manager when the capture has ended, after the
// classifier has closed whatever gesture was live.
class CaptureHandler : public platform::HotKeyEventHandler {
public:
    using Marked = std::function<void(quint64 client, quint32 tag)>;
    CaptureHandler(std::unique_ptr<HotKeyClassifier> classifier, Marked marked, std::function<void()> ended)
        : m_classifier(std::move(classifier)), m_marked(std::move(marked)), m_ended(std::move(ended))
    {}
    void handle(const platform::HotKeyEvent& event) override
    {
        if (event.type == platform::HotKeyEvent::Type::mark) {
            if (m_marked) m_marked(event.markClient, event.markTag);
            return;
        }
        m_classifier->handle(event);
        if (event.type == platform::HotKeyEvent::Type::captureLost && m_ended) m_ended();
    }

private:
    std::unique_ptr<HotKeyClassifier> m_classifier;
    Marked m_marked;
    std::function<void()> m_ended;
};

}  // namespace

HotKeyManager& HotKeyManager::shared()
{
    // Created on first use and never deleted, so its destructor does not run at exit; the capture
    // of this instance ends through an explicit teardown().
    static HotKeyManager* instance = new HotKeyManager(platform::PlatformFactory::makeHotKeyEventSource(),
                                                       platform::PlatformFactory::makeAccessibilityTrust());
    return *instance;
}

HotKeyManager::HotKeyManager(std::shared_ptr<platform::HotKeyEventSource> source,
                             std::shared_ptr<platform::AccessibilityTrust> trust, platform::Preferences* preferences,
                             QObject* parent)
    : QObject(parent), m_source(std::move(source)), m_trust(std::move(trust)), m_preferences(preferences)
{
    m_watchdog.setInterval(kWatchdogInterval);
    connect(&m_watchdog, &QTimer::timeout, this, &HotKeyManager::watchdogTick);
    m_restartTimer.setSingleShot(true);
    connect(&m_restartTimer, &QTimer::timeout, this, &HotKeyManager::restartLostCapture);
}

HotKeyManager::~HotKeyManager() { teardown(); }

void HotKeyManager::setup()
{
    if (m_isSetup) return;
    // Stays set even if the installation below fails. The watchdog then runs, but its ticks do
    // nothing until m_tapInstalled is true.
    m_isSetup = true;
    installEventTap();
    startWatchdog();
    log(LogCategory::hotkey).info("HotKeyManager setup complete");
}

void HotKeyManager::installEventTap()
{
    const auto status = m_trust->check();
    if (!status.trusted) {
        log(LogCategory::hotkey).info("HotKeyManager: Accessibility not granted, skipping FN key event tap");
        log(LogCategory::hotkey).info("HotKeyManager: {}", pub(status.reason));
        return;
    }
    auto& preferences = m_preferences ? *m_preferences : platform::Preferences::shared();
    // Without a stored name the source keeps the key it already has.
    if (auto key = preferences.stringValue(QString::fromLatin1(kDictationKeyPreference)))
        m_source->setDictationKey(*key);
    if (auto started = startCapture(); !started) {
        log(LogCategory::hotkey).error("HotKeyManager: Failed to create event tap");
        log(LogCategory::hotkey).error("HotKeyManager: {}", pub(started.error()));
        return;
    }
    // Set only once a start has succeeded. A first start that fails is therefore not retried by
    // either timer; it takes another call of installEventTap().
    m_tapInstalled = true;
    log(LogCategory::hotkey).info("HotKeyManager: FN key event tap active");
}

std::expected<void, QString> HotKeyManager::startCapture()
{
    // The factory runs on the capture thread; its reports come back queued.
    QPointer<HotKeyManager> self(this);
    // The factory builds a new classifier at each call, so no held key, live gesture or debounce
    // time carries over from an earlier capture.
    return m_source->start([self, this]() -> std::unique_ptr<platform::HotKeyEventHandler> {
        auto report = [self, this](HotKeyGesture gesture, const QString& text) {
            QMetaObject::invokeMethod(
                this,
                [self, gesture, text] {
                    if (self) self->deliver(gesture, text);
                },
                Qt::QueuedConnection);
        };
        // Queued on the same object as the gestures, so that a mark arrives
        // after every gesture the stream held before it.
        auto marked = [self, this](quint64 client, quint32 tag) {
            QMetaObject::invokeMethod(
                this,
                [self, client, tag] {
                    if (self) Q_EMIT self->keyStreamMarked(client, tag);
                },
                Qt::QueuedConnection);
        };
        // Queued behind the classifier's last reports, so listeners get the release of a live hold
        // before a restart is planned.
        auto ended = [self, this] {
            QMetaObject::invokeMethod(
                this,
                [self] {
                    if (self) self->captureEnded();
                },
                Qt::QueuedConnection);
        };
        return std::make_unique<CaptureHandler>(
            std::make_unique<HotKeyClassifier>(report, std::make_unique<QtGestureTimer>()), marked, ended);
    });
}

void HotKeyManager::captureEnded()
{
    // A capture stopped on purpose is either uninstalled or already replaced.
    if (!m_tapInstalled || m_source->isRunning() || m_restartTimer.isActive()) return;
    const auto now = std::chrono::steady_clock::now();
    const bool endedSoonAfterRestart =
        m_lastRestart != std::chrono::steady_clock::time_point{} && now - m_lastRestart < kStableCaptureRun;
    // The first loss waits 100 ms. If the restarted capture ends again after 2 s, the next wait is
    // 200 ms, then 400 ms, up to 30 s. One that lasted 10 s or longer starts over at 100 ms.
    m_restartDelay = endedSoonAfterRestart ? std::min(m_restartDelay * 2, kRestartMaxDelay) : kRestartInitialDelay;
    log(LogCategory::hotkey)
        .error("HotKeyManager: event capture ended; restarting in {} ms", pub(qint64(m_restartDelay.count())));
    scheduleRestart();
}

void HotKeyManager::scheduleRestart() { m_restartTimer.start(m_restartDelay); }

void HotKeyManager::restartLostCapture()
{
    // The watchdog or another installEventTap() may have brought the capture back while this timer
    // was waiting.
    if (!m_tapInstalled || m_source->isRunning()) return;
    if (auto started = startCapture(); !started) {
        // Failed attempts double the wait as well: from 100 ms it reaches 25600 ms after eight
        // failures, and the ninth is capped at 30000 ms.
        m_restartDelay = std::min(m_restartDelay * 2, kRestartMaxDelay);
        log(LogCategory::hotkey)
            .error("HotKeyManager: event capture could not be restarted ({}); next try in {} ms", pub(started.error()),
                   pub(qint64(m_restartDelay.count())));
        scheduleRestart();
        return;
    }
    // captureEnded() measures from this moment whether the capture ended too soon.
    m_lastRestart = std::chrono::steady_clock::now();
    log(LogCategory::hotkey).info("HotKeyManager: event capture restarted");
}

// Runs on the manager's thread. Only characterTyped carries text; the classifier passes an empty
// string with the other gestures.
void HotKeyManager::deliver(HotKeyGesture gesture, const QString& text)
{
    switch (gesture) {
    case HotKeyGesture::optionSpace: Q_EMIT optionSpace(); break;
    case HotKeyGesture::fnKeyDown: Q_EMIT fnKeyDown(); break;
    case HotKeyGesture::fnKeyUp: Q_EMIT fnKeyUp(); break;
    case HotKeyGesture::noteModeDown: Q_EMIT noteModeDown(); break;
    case HotKeyGesture::noteModeUp: Q_EMIT noteModeUp(); break;
    case HotKeyGesture::characterTyped: Q_EMIT characterTyped(text); break;
    case HotKeyGesture::textInputReset: Q_EMIT textInputReset(); break;
    case HotKeyGesture::escape: Q_EMIT escapePressed(); break;
    }
}

void HotKeyManager::startWatchdog() { m_watchdog.start(); }

// May also act while a restart is still waiting; if the start succeeds, restartLostCapture() later
// sees a running source and returns. A failure is only logged, and the next tick tries again.
void HotKeyManager::watchdogTick()
{
    if (!m_tapInstalled || m_source->isRunning()) return;
    log(LogCategory::hotkey).error("Watchdog: event tap was disabled — re-enabling");
    if (auto started = startCapture(); !started)
        log(LogCategory::hotkey).error("HotKeyManager: {}", pub(started.error()));
}

// Both timers stop, so neither can bring the capture back. Clearing m_tapInstalled makes a
// captureEnded() that is already queued return early, and clearing m_isSetup lets setup() run
// again.
void HotKeyManager::teardown()
{
    m_watchdog.stop();
    m_restartTimer.stop();
    if (m_tapInstalled || m_source->isRunning()) m_source->stop();
    m_tapInstalled = false;
    m_isSetup = false;
}

// Hands the name to the source without storing it in the preferences; a later installEventTap()
// applies the stored name again if there is one. A running capture is stopped and started anew. If
// that start fails, m_tapInstalled stays true, so the watchdog retries at its next tick.
void HotKeyManager::setDictationKey(const QString& keysymName)
{
    m_source->setDictationKey(keysymName);
    if (m_tapInstalled && m_source->isRunning()) {
        m_source->stop();
        if (auto started = startCapture(); !started)
            log(LogCategory::hotkey).error("HotKeyManager: {}", pub(started.error()));
    }
}

}  // namespace quilo
