#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <expected>
#include <memory>
#include <optional>

namespace quilo::platform {

// A locale as the speech analyzer knows it.
struct SpeechLocale {
    QString identifier;    // BCP-47, "en-US"
    QString languageCode;  // "en"; empty when the locale has none

    friend bool operator==(const SpeechLocale&, const SpeechLocale&) = default;
};

struct SpeechError {
    QString domain;
    qint64 code = 0;
    QString description;  // localized description
    QString details;      // full textual description

    QString debugDescription() const
    {
        return domain + QStringLiteral(" ") + QString::number(code) + QStringLiteral(": ") + description;
    }
};

struct SpeechAudioFileInfo {
    double sampleRate = 0;
    unsigned channels = 0;
    qint64 frames = 0;
};

// One transcription: a transcriber module for one locale and an analyzer over it,
// bound to one opened audio file. Results arrive while the analyzer works
// through the file.
class SpeechAnalysis {
public:
    virtual ~SpeechAnalysis() = default;
    virtual QCoro::Task<std::expected<void, SpeechError>> prepareToAnalyze() = 0;
    // Reads the whole file; the time of its last sample, none when it held no samples.
    virtual QCoro::Task<std::expected<std::optional<double>, SpeechError>> analyzeSequence() = 0;
    virtual QCoro::Task<std::expected<void, SpeechError>> finalizeAndFinish(double throughSeconds) = 0;
    virtual QCoro::Task<void> cancelAndFinishNow() = 0;
    // The next result's plain text; none when the sequence has ended.
    virtual QCoro::Task<std::expected<std::optional<QString>, SpeechError>> nextResult() = 0;
};

// The operating system's on-device speech analyzer with its asset inventory.
// Linux has none: `isAvailable()` is false there and every query is empty.
class SpeechAnalyzer {
public:
    virtual ~SpeechAnalyzer() = default;

    virtual bool isAvailable() const = 0;
    virtual QCoro::Task<QList<SpeechLocale>> supportedLocales() = 0;

    // Asset inventory. `reserve` answers whether the reservation is new.
    virtual QCoro::Task<std::expected<bool, SpeechError>> reserve(SpeechLocale locale) = 0;
    virtual QCoro::Task<QList<SpeechLocale>> reservedLocales() = 0;
    virtual QCoro::Task<QString> assetStatus(SpeechLocale locale) = 0;
    // Whether assets must be installed for the locale (an installation request exists).
    virtual QCoro::Task<std::expected<bool, SpeechError>> installationNeeded(SpeechLocale locale) = 0;
    virtual QCoro::Task<std::expected<void, SpeechError>> downloadAndInstall(SpeechLocale locale) = 0;
    // Answers whether a reservation was released.
    virtual QCoro::Task<bool> release(SpeechLocale locale) = 0;

    // Audio files handed to the analyzer without conversion.
    virtual std::expected<SpeechAudioFileInfo, SpeechError> openAudioFile(const QString& path) = 0;
    virtual std::unique_ptr<SpeechAnalysis> makeAnalysis(SpeechLocale locale, QString path) = 0;

    static SpeechAnalyzer& shared();
    static void setShared(SpeechAnalyzer* analyzer);  // tests; not owned
};

}  // namespace quilo::platform
