#pragma once

#include "core/Cancellation.h"
#include "desktop/model/EngineSettings.h"

#include <QObject>
#include <optional>

namespace quilo {

// The transcription section's state: the engine choice, the Whisper model
// list with one download at a time (progress, cancel, verification by the
// model manager), selecting and deleting models. Main thread.
class TranscriptionSectionModel : public QObject {
    Q_OBJECT
public:
    enum class Phase { idle, downloading, failed };

    struct Row {
        WhisperVariant variant;
        bool installed = false;
        bool selected = false;
        bool needsMoreMemory = false;
        bool downloadingThis = false;
    };

    explicit TranscriptionSectionModel(EngineSettings& engineSettings, QObject* parent = nullptr);
    ~TranscriptionSectionModel() override;

    EngineSettings& engineSettings() const { return *m_engineSettings; }
    Phase phase() const { return m_phase; }
    QString failureMessage() const { return m_failureMessage; }
    double downloadProgress() const { return m_downloadProgress; }
    std::optional<QString> downloadingVariant() const { return m_downloadingVariant; }
    std::optional<bool> appleAvailable() const { return m_appleAvailable; }
    // Raised after every download end and deletion: rows read the disk again.
    int diskGeneration() const { return m_diskGeneration; }

    // Read from disk on every call.
    Row row(const WhisperVariant& variant) const;
    std::int64_t installedBytes() const;
    bool enginePickerEnabled() const;

    // Each announces `modelLoadingNotice` when Whisper will load a model.
    void chooseEngine(TranscriptionEngine engine);
    void useVariant(const WhisperVariant& variant);
    void download(const WhisperVariant& variant);
    void cancelDownload();
    QCoro::Task<void> deleteVariant(WhisperVariant variant);
    QCoro::Task<void> refreshAppleAvailability();

Q_SIGNALS:
    void changed();
    void progressChanged();
    void modelLoadingNotice();

private:
    QCoro::Task<void> runDownload(WhisperVariant variant, CancellationToken cancel);

    EngineSettings* m_engineSettings;
    Phase m_phase = Phase::idle;
    QString m_failureMessage;
    double m_downloadProgress = 0;
    std::optional<QString> m_downloadingVariant;
    std::optional<CancellationSource> m_downloadTask;
    std::optional<bool> m_appleAvailable;
    int m_diskGeneration = 0;
};

}  // namespace quilo
