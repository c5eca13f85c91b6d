#pragma once

#include "core/Cancellation.h"
#include "intelligence/OllamaService.h"
#include "platform/workspace/OllamaLauncher.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <chrono>
#include <functional>
#include <optional>

namespace quilo {

// Waits `delay` unless `cancel` fires first; false when it was cancelled. The
// probing loops take this as a parameter so that tests can run them on a fake clock.
using CancellableSleep = std::function<QCoro::Task<bool>(std::chrono::milliseconds delay, CancellationToken cancel)>;
QCoro::Task<bool> sleepUnlessCancelled(std::chrono::milliseconds delay, CancellationToken cancel);

// Asks the launcher for the `ollama` executable and starts its server; false
// when it is not installed or could not be started (both logged, category "ai").
bool launchOllamaApplication(platform::OllamaLauncher& launcher = platform::OllamaLauncher::shared());

// The Ollama pane's view of the local server: does it answer, which models it
// has, is Ollama installed, and starting it followed by probing until it
// answers. Only one probe and one start run at a time; a second call while one
// is in flight returns at once. Main thread.
class OllamaRecoveryModel : public QObject {
    Q_OBJECT
public:
    using ProbeAction = std::function<QCoro::Task<OllamaService::Status>()>;
    using StartAction = std::function<QCoro::Task<bool>()>;
    using InstallationCheck = std::function<bool()>;

    static constexpr int kRecoveryAttempts = 20;
    static constexpr auto kRecoveryDelay = std::chrono::milliseconds(500);

    struct Actions {
        ProbeAction probe;
        StartAction start;
        InstallationCheck installationCheck;
        CancellableSleep sleep;
    };
    // The local server at the adapter's default address, and the shared launcher.
    static Actions defaultActions();

    explicit OllamaRecoveryModel(Actions actions = defaultActions(), QObject* parent = nullptr);

    const std::optional<OllamaService::Status>& status() const { return m_status; }
    bool isProbing() const { return m_isProbing; }
    bool isStarting() const { return m_isStarting; }
    bool isApplicationInstalled() const { return m_isApplicationInstalled; }

    int recoveryAttempts = kRecoveryAttempts;
    std::chrono::milliseconds recoveryDelay = kRecoveryDelay;

    QCoro::Task<void> probe();
    // Cancelling ends the run at its next pause, without a further probe.
    QCoro::Task<void> startAndRecover(CancellationToken cancel = {});

    const CancellableSleep& sleeper() const { return m_actions.sleep; }

Q_SIGNALS:
    void statusChanged();
    void isProbingChanged();
    void isStartingChanged();
    void isApplicationInstalledChanged();

private:
    void checkInstallation();
    void setProbing(bool value);
    void setStarting(bool value);

    Actions m_actions;
    std::optional<OllamaService::Status> m_status;
    bool m_isProbing = false;
    bool m_isStarting = false;
    bool m_isApplicationInstalled = false;
};

}  // namespace quilo
