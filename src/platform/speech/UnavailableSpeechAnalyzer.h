/*
 * Declares the analyzer used where the system offers none; it has no fields, and its answers are
 * fixed whatever locale or path is passed.
 */
#pragma once

#include "platform/speech/SpeechAnalyzer.h"

namespace quilo::platform {

// The Linux backend: there is no speech analyzer on this system.
class UnavailableSpeechAnalyzer final : public SpeechAnalyzer {
public:
    // Callers can test this first; those that go on regardless get errors or empty answers.
    bool isAvailable() const override { return false; }
    QCoro::Task<QList<SpeechLocale>> supportedLocales() override;
    QCoro::Task<std::expected<bool, SpeechError>> reserve(SpeechLocale locale) override;
    QCoro::Task<QList<SpeechLocale>> reservedLocales() override;
    QCoro::Task<QString> assetStatus(SpeechLocale locale) override;
    QCoro::Task<std::expected<bool, SpeechError>> installationNeeded(SpeechLocale locale) override;
    QCoro::Task<std::expected<void, SpeechError>> downloadAndInstall(SpeechLocale locale) override;
    QCoro::Task<bool> release(SpeechLocale locale) override;
    std::expected<SpeechAudioFileInfo, SpeechError> openAudioFile(const QString& path) override;
    std::unique_ptr<SpeechAnalysis> makeAnalysis(SpeechLocale locale, QString path) override;

    // Static and public so that the analysis object, which knows no analyzer instance, can report
    // the same error.
    static SpeechError unavailableError();
};

}  // namespace quilo::platform
