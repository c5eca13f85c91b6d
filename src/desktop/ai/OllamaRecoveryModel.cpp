/*
 * Probes the Ollama server through replaceable actions and, on request, launches it and probes
 * until it is ready. startAndRecover goes through the same probe that the pane's polling uses, so
 * the two can meet, and m_isProbing lets one of them through. Signals go out only when a value
 * really changes. After a wait the model's coroutines check that the object still exists before
 * touching its members.
 */
#include "desktop/ai/OllamaRecoveryModel.h"

#include "core/Log.h"
#include "intelligence/OllamaAdapter.h"

#include <QCoro/QCoroTimer>
#include <QPointer>
#include <QTimer>

namespace quilo {

QCoro::Task<bool> sleepUnlessCancelled(std::chrono::milliseconds delay, CancellationToken cancel)
{
    if (cancel.isCancelled()) co_return false;
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(delay);
    QPointer<QTimer> guard(&timer);
    // Cancelling fires the timer at once; the context object drops the call once the timer is gone.
    const int id = cancel.onCancel([guard] {
        // Queued because a QTimer may only be started from its own thread; the pointer is tested
        // again when the call runs.
        if (guard)
            QMetaObject::invokeMethod(
                guard.data(),
                [guard] {
                    if (guard) guard->start(0);
                },
                Qt::QueuedConnection);
    });
    co_await timer;
    cancel.removeCallback(id);
    // The token decides, not the timer: a cancel that lands just as the delay runs out still gives
    // false.
    co_return !cancel.isCancelled();
}

bool launchOllamaApplication(platform::OllamaLauncher& launcher)
{
    const std::optional<QString> executable = launcher.executablePath();
    if (!executable) {
        log(LogCategory::ai).notice("Ollama start requested, but the application is not installed");
        return false;
    }
    const auto launched = launcher.launch(*executable);
    if (!launched) {
        log(LogCategory::ai).error("Could not start Ollama: {}", launched.error());
        return false;
    }
    log(LogCategory::ai).info("Ollama application launch requested");
    return true;
}

OllamaRecoveryModel::Actions OllamaRecoveryModel::defaultActions()
{
    Actions actions;
    actions.probe = [] { return OllamaService::status(OllamaAdapter::defaultBaseURL()); };
    actions.start = []() -> QCoro::Task<bool> { co_return launchOllamaApplication(); };
    actions.installationCheck = [] { return platform::OllamaLauncher::shared().executablePath().has_value(); };
    actions.sleep = &sleepUnlessCancelled;
    return actions;
}

OllamaRecoveryModel::OllamaRecoveryModel(Actions actions, QObject* parent)
    : QObject(parent), m_actions(std::move(actions))
{
    // Sleep and the installation check may be left empty, and without a check the application
    // counts as not installed. Probe and start must be set, as calling an empty std::function
    // throws.
    if (!m_actions.sleep) m_actions.sleep = &sleepUnlessCancelled;
    m_isApplicationInstalled = m_actions.installationCheck && m_actions.installationCheck();
}

void OllamaRecoveryModel::checkInstallation()
{
    const bool installed = m_actions.installationCheck && m_actions.installationCheck();
    if (installed == m_isApplicationInstalled) return;
    m_isApplicationInstalled = installed;
    Q_EMIT isApplicationInstalledChanged();
}

void OllamaRecoveryModel::setProbing(bool value)
{
    if (value == m_isProbing) return;
    m_isProbing = value;
    Q_EMIT isProbingChanged();
}

void OllamaRecoveryModel::setStarting(bool value)
{
    if (value == m_isStarting) return;
    m_isStarting = value;
    Q_EMIT isStartingChanged();
}

QCoro::Task<void> OllamaRecoveryModel::probe()
{
    // The caller does not wait for the probe in flight, so it may go on with the older status.
    if (m_isProbing) co_return;
    setProbing(true);
    checkInstallation();
    QPointer<OllamaRecoveryModel> self(this);
    auto task = m_actions.probe();
    const OllamaService::Status status = co_await task;
    if (!self) co_return;
    if (!m_status || *m_status != status) {
        m_status = status;
        Q_EMIT statusChanged();
    }
    checkInstallation();
    // Cleared after the status is stored, so listeners of isProbingChanged find the new one.
    setProbing(false);
}

QCoro::Task<void> OllamaRecoveryModel::startAndRecover(CancellationToken cancel)
{
    if (m_isStarting) co_return;
    setStarting(true);
    QPointer<OllamaRecoveryModel> self(this);
    auto startTask = m_actions.start();
    const bool started = co_await startTask;
    if (!self) co_return;
    if (!started) {
        // One probe still refreshes the status: a server may be running even though the launch
        // failed.
        co_await probe();
        if (self) setStarting(false);
        co_return;
    }
    for (int attempt = 0;; ++attempt) {
        co_await probe();
        if (!self) co_return;
        if (m_status && m_status->kind == OllamaService::Status::Kind::ready) break;
        // With the defaults, 20 attempts have 19 pauses of 500 ms between them: 9.5 s plus the
        // probes' own time. The limit is tested after the probe, so even a limit of 0 makes one
        // attempt.
        if (attempt >= recoveryAttempts - 1) break;
        auto pause = m_actions.sleep(recoveryDelay, cancel);
        const bool slept = co_await pause;
        if (!self) co_return;
        if (!slept) break;
    }
    setStarting(false);
}

}  // namespace quilo
