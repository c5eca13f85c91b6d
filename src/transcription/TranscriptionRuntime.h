#pragma once

#include "core/Cancellation.h"
#include "transcription/FileTranscriber.h"
#include "transcription/SharedResult.h"
#include "transcription/TranscriptionEngineRouter.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace quilo {

// Keeps at most one transcriber prepared, replaces it when the configuration's
// cache key changes, and runs transcriptions on it. Requests may interleave at
// every suspension; a generation counter makes overtaken requests end with
// `Cancelled`. A running transcription is never disturbed: changes of
// configuration and unloads wait for every active one, and each decode holds
// its transcriber, so nothing is released under it. Main thread.
class TranscriptionRuntime {
public:
    using Resolution = TranscriptionEngineRouter::Resolution;
    using ReadinessCheck = std::function<std::optional<EngineError>(const Resolution&)>;
    using TranscriberFactory =
        std::function<std::expected<std::shared_ptr<FileTranscriber>, EngineError>(const Resolution&)>;

    enum class Residency { notLoaded, loading, ready };
    static QString rawValue(Residency residency);
    static std::optional<Residency> residencyFromRawValue(const QString& raw);

    TranscriptionRuntime(ReadinessCheck readinessFailure, TranscriberFactory makeTranscriber);
    TranscriptionRuntime(const TranscriptionRuntime&) = delete;
    TranscriptionRuntime& operator=(const TranscriptionRuntime&) = delete;
    // A load or decode still under way stops computing; whoever awaits it is
    // answered `Cancelled`, and nothing touches the runtime once it is gone.
    ~TranscriptionRuntime();

    // Built with the router's readiness check and transcriber factory.
    static TranscriptionRuntime& shared();

    Residency residency(const Resolution& resolution) const;
    QCoro::Task<TranscriptionResult<void>> prepare(Resolution resolution);
    QCoro::Task<TranscriptionResult<QString>> transcribe(QString filePath, Resolution resolution);
    // A fresh recording: its captured samples when the engine takes them.
    // The token stops its decode, which then ends as cancelled.
    QCoro::Task<TranscriptionResult<QString>> transcribe(RecordedAudio audio, Resolution resolution,
                                                         CancellationToken cancel = {});
    QCoro::Task<void> unload();
    // The program ends: a model being loaded and every decode under way stop
    // computing (each ends as cancelled), so that none holds its end.
    void stopComputing();

private:
    using LoadOutcome = TranscriptionResult<void>;
    using DecodeOutcome = TranscriptionResult<QString>;
    struct Load {
        SharedResult<LoadOutcome> done;
        CancellationSource cancel;
    };

    QCoro::Task<TranscriptionResult<void>> ensurePrepared(Resolution resolution);
    QCoro::Task<TranscriptionResult<void>> reuseHeld(const QString& key, bool logSteps);
    QCoro::Task<void> releaseCurrent(qint64 expectedGeneration);
    QCoro::Task<void> waitForActiveTranscription();
    void clearHeld();

    std::optional<QString> m_cacheKey;
    std::optional<QString> m_targetCacheKey;
    std::shared_ptr<FileTranscriber> m_transcriber;
    std::optional<Load> m_activeLoad;
    qint64 m_generation = 0;
    std::map<qint64, SharedResult<DecodeOutcome>> m_activeTranscriptions;
    std::map<qint64, CancellationSource> m_decodeCancels;
    qint64 m_nextTranscriptionID = 0;
    const TranscriberFactory m_makeTranscriber;
    const ReadinessCheck m_readinessFailure;
    // Every coroutine holds a weak reference and, after each suspension, ends
    // without touching the runtime if it has been destroyed meanwhile.
    const std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};

}  // namespace quilo
