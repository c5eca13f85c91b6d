#pragma once

#include "core/Cancellation.h"
#include "desktop/ai/AIEngine.h"
#include "desktop/model/Correction.h"
#include "desktop/pipeline/ClipboardService.h"
#include "desktop/tools/CorrectionPresenting.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>

namespace quilo {

class ModelContainer;

// Behind Alt+Space: reads the selection of the focused application, offers
// the enabled corrections in the floating picker, has the language model
// rewrite the selection with the chosen one and pastes the answer over it.
// Failures are logged and answered with the error sound, never shown.
// Main thread only.
class CorrectionService : public QObject {
    Q_OBJECT
public:
    static constexpr auto kPasteDelay = std::chrono::milliseconds(100);
    static constexpr double kGlassDelaySeconds = 0.3;

    // What the service uses of the rest of the program.
    struct Services {
        std::function<bool()> accessibilityTrusted;
        std::function<bool()> engineConfigured;
        std::function<QCoro::Task<std::optional<QString>>(CancellationToken)> readSelection;
        std::function<QCoro::Task<std::expected<QString, AIEngineError>>(QString system, QString text,
                                                                         CancellationToken)>
            generate;
        std::function<QCoro::Task<ClipboardService::InsertOutcome>(QString text, CancellationToken)> insert;
        std::function<void()> playBasso;
        std::function<void(double delaySeconds)> playGlass;
    };

    CorrectionService(CorrectionPresenting& panel, Services services, QObject* parent = nullptr);
    ~CorrectionService() override;

    // Wired to the program's panel, key tap trust, engine, reader and clipboard.
    static CorrectionService& shared();
    static void setSharedPanel(CorrectionPresenting* panel);  // the UI installs the real picker

    void setModelContainer(ModelContainer* container) { m_container = container; }

    // The Alt+Space entry; returns at once.
    void trigger();
    // Rewrites `text` with the chosen correction and pastes the answer.
    void apply(const Correction& correction, const QString& text);
    // The enabled corrections, by name: case-insensitive, numbers by value.
    QList<Correction> fetchEnabledCorrections() const;

    bool isBusy() const { return m_task.has_value(); }

Q_SIGNALS:
    // A flow ended (idle again): for tests and the status line.
    void finished();

private:
    struct TaskHandle {
        quint64 generation = 0;
        CancellationSource source;
    };
    void cancelTask();
    TaskHandle& startTask();
    bool isCurrent(quint64 generation) const;
    void endTask(quint64 generation);
    void installHintDismissal();
    QCoro::Task<void> readAndPresent(QList<Correction> corrections, quint64 generation, CancellationToken cancel);
    QCoro::Task<void> rewrite(Correction correction, QString text, quint64 generation, CancellationToken cancel);

    CorrectionPresenting& m_panel;
    Services m_services;
    ModelContainer* m_container = nullptr;
    std::optional<TaskHandle> m_task;
    quint64 m_nextGeneration = 1;
};

}  // namespace quilo
