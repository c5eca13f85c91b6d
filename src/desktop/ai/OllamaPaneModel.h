#pragma once

#include "desktop/ai/AIEngine.h"
#include "desktop/ai/AISettings.h"
#include "desktop/ai/EngineTestState.h"
#include "desktop/ai/OllamaRecoveryModel.h"

#include <QObject>
#include <QUrl>

namespace quilo {

// The Ollama pane's logic: periodic probing while the pane is shown, keeping
// the chosen model one that the server lists, the model picker and the test.
// Main thread.
class OllamaPaneModel : public QObject {
    Q_OBJECT
public:
    static constexpr auto kPollInterval = std::chrono::seconds(2);
    // Shown as it stands; the user types it in a terminal.
    static constexpr const char* kInstallCommand = "ollama pull qwen3";
    static inline const QUrl kDownloadPage{QStringLiteral("https://ollama.com/download")};

    OllamaPaneModel(AISettings& settings, AIEngine& engine, EngineTestState& testState, OllamaRecoveryModel& recovery,
                    QObject* parent = nullptr);
    ~OllamaPaneModel() override;

    OllamaRecoveryModel& recovery() const { return *m_recovery; }
    EngineTestState& testState() const { return *m_testState; }

    std::optional<OllamaModel> selectedModel(const QList<OllamaModel>& models) const;
    QString pickerSelection(const QList<OllamaModel>& models) const;
    void setPickerSelection(const QString& name);
    // The selected model is known to be smaller than the pane recommends.
    bool showsSmallModelWarning(const QList<OllamaModel>& models) const;
    bool isInUse() const;

    // Keeps the stored model one that the server lists; clears the test result when the status changed.
    void handleStatusChange(const std::optional<OllamaService::Status>& previous);
    void runTest(const QList<OllamaModel>& models);

    // Probe now, then every two seconds, until `stopPolling` (the pane left the screen).
    void startPolling();
    void stopPolling();
    QCoro::Task<void> pollStatus(CancellationToken cancel);
    // One probe (retry button, the application becoming active).
    void probeOnce();
    void start();
    // Opens the download page in the browser.
    static void openOllamaDownloadPage();

private:
    AISettings* m_settings;
    AIEngine* m_engine;
    EngineTestState* m_testState;
    OllamaRecoveryModel* m_recovery;
    std::optional<CancellationSource> m_polling;
};

}  // namespace quilo
