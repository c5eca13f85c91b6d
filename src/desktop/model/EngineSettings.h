#pragma once

#include "desktop/model/SupportedLanguage.h"
#include "transcription/TranscriptionEngine.h"
#include "transcription/TranscriptionEngineRouter.h"
#include "transcription/TranscriptionRuntime.h"
#include "transcription/WhisperVariant.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>
#include <functional>

namespace quilo::platform {
class Preferences;
}

namespace quilo {

// The transcription choice (engine and Whisper model), the languages it accepts
// and the preparation state of the engine. Only the newest preparation request
// reaches the published state: every request carries a revision and gives up at
// each checkpoint once a newer one exists. Main thread.
class EngineSettings : public QObject {
    Q_OBJECT
public:
    struct PreparationState {
        enum class Kind { loading, ready, failed, idle };
        Kind kind = Kind::idle;
        QString modelName;

        static PreparationState loading(QString name) { return {Kind::loading, std::move(name)}; }
        static PreparationState ready(QString name) { return {Kind::ready, std::move(name)}; }
        static PreparationState failed(QString name) { return {Kind::failed, std::move(name)}; }
        static PreparationState idle() { return {}; }
        QString debugDescription() const;
        friend bool operator==(const PreparationState&, const PreparationState&) = default;
    };

    // The language whose transcription is prepared; the settings mirror's by default.
    using CurrentLanguage = std::function<QString()>;

    static constexpr const char* reasonActiveConfiguration = "active configuration";
    static constexpr const char* reasonRecordingSafetyCheck = "recording safety check";

    EngineSettings(platform::Preferences& defaults, TranscriptionRuntime& runtime, CurrentLanguage currentLanguage = {},
                   QObject* parent = nullptr);

    static EngineSettings& shared();

    TranscriptionEngine engine() const { return m_engine; }
    void setEngine(TranscriptionEngine engine);
    const WhisperVariant& whisperVariant() const { return m_whisperVariant; }
    void setWhisperVariant(const WhisperVariant& variant);
    const LanguageAvailability& languageAvailability() const { return m_languageAvailability; }
    const PreparationState& preparationState() const { return m_preparationState; }
    qint64 preparationRevision() const { return m_preparationRevision; }

    bool supportsLanguageSelection() const;
    // The entries of the language list that the chosen engine accepts, in the list's order.
    QList<SupportedLanguage> supportedLanguages() const;
    bool isSelectedEngineReady() const;
    bool translatesToEnglish(const QString& languageCode) const;

    QCoro::Task<void> refreshLanguageAvailability();
    QCoro::Task<void> prepareIfNeeded();
    QCoro::Task<void> prepareIfNeeded(qint64 revision);
    QCoro::Task<void> prepare(TranscriptionEngineRouter::Resolution resolution, qint64 revision, QString reason);
    QCoro::Task<void> deleteModel(WhisperVariant variant);

    // The speech analyzer's name, or the Whisper model's.
    QString displayName(const TranscriptionEngineRouter::Resolution& resolution) const;

Q_SIGNALS:
    void engineChanged();
    void whisperVariantChanged();
    void languageAvailabilityChanged();
    void preparationStateChanged();

private:
    void setPreparationState(PreparationState state);
    void startReconfiguration(qint64 revision);
    QString chosenEngineName() const;

    platform::Preferences& m_defaults;
    TranscriptionRuntime& m_runtime;
    CurrentLanguage m_currentLanguage;
    qint64 m_preparationRevision = 0;
    TranscriptionEngine m_engine = TranscriptionEngine::whisper;
    WhisperVariant m_whisperVariant;
    LanguageAvailability m_languageAvailability;
    PreparationState m_preparationState;
};

}  // namespace quilo
