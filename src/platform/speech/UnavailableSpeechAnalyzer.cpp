/*
 * Implements the speech interface for a system without an analyzer, so callers need no special
 * case. Operations that can report an error return one shared error value, while plain queries
 * give empty lists, false or "unsupported". Nothing is stored, so the order of calls does not
 * matter.
 */
#include "platform/speech/UnavailableSpeechAnalyzer.h"

namespace quilo::platform {

namespace {
// Holds no state and no link to the analyzer that made it, so it may outlive that analyzer.
class UnavailableAnalysis final : public SpeechAnalysis {
public:
    QCoro::Task<std::expected<void, SpeechError>> prepareToAnalyze() override
    {
        co_return std::unexpected(UnavailableSpeechAnalyzer::unavailableError());
    }
    QCoro::Task<std::expected<std::optional<double>, SpeechError>> analyzeSequence() override
    {
        co_return std::unexpected(UnavailableSpeechAnalyzer::unavailableError());
    }
    QCoro::Task<std::expected<void, SpeechError>> finalizeAndFinish(double) override
    {
        co_return std::unexpected(UnavailableSpeechAnalyzer::unavailableError());
    }
    // Has no way to report an error and nothing to stop, so cleanup after a failed
    // prepareToAnalyze() can call it as usual.
    QCoro::Task<void> cancelAndFinishNow() override { co_return; }
    QCoro::Task<std::expected<std::optional<QString>, SpeechError>> nextResult() override
    {
        // An ended sequence rather than an error: a loop that reads results stops at once, and the
        // failure is told by the other steps.
        co_return std::expected<std::optional<QString>, SpeechError>(std::optional<QString>());
    }
};
}  // namespace

SpeechError UnavailableSpeechAnalyzer::unavailableError()
{
    // One text serves as both the localized description and the details.
    const QString text = QStringLiteral("The speech analyzer is not available on this system.");
    return SpeechError{QStringLiteral("QuiloPlatform.Speech"), 1, text, text};
}

QCoro::Task<QList<SpeechLocale>> UnavailableSpeechAnalyzer::supportedLocales() { co_return QList<SpeechLocale>{}; }
QCoro::Task<std::expected<bool, SpeechError>> UnavailableSpeechAnalyzer::reserve(SpeechLocale)
{
    co_return std::unexpected(unavailableError());
}
QCoro::Task<QList<SpeechLocale>> UnavailableSpeechAnalyzer::reservedLocales() { co_return QList<SpeechLocale>{}; }
// A third answer beside the "supported" and "installed" of the scripted analyzer.
QCoro::Task<QString> UnavailableSpeechAnalyzer::assetStatus(SpeechLocale) { co_return QStringLiteral("unsupported"); }
QCoro::Task<std::expected<bool, SpeechError>> UnavailableSpeechAnalyzer::installationNeeded(SpeechLocale)
{
    co_return std::unexpected(unavailableError());
}
QCoro::Task<std::expected<void, SpeechError>> UnavailableSpeechAnalyzer::downloadAndInstall(SpeechLocale)
{
    co_return std::unexpected(unavailableError());
}
QCoro::Task<bool> UnavailableSpeechAnalyzer::release(SpeechLocale) { co_return false; }
std::expected<SpeechAudioFileInfo, SpeechError> UnavailableSpeechAnalyzer::openAudioFile(const QString&)
{
    return std::unexpected(unavailableError());
}
std::unique_ptr<SpeechAnalysis> UnavailableSpeechAnalyzer::makeAnalysis(SpeechLocale, QString)
{
    // Not null even here: the caller gets an object whose prepareToAnalyze() reports the error.
    return std::make_unique<UnavailableAnalysis>();
}

}  // namespace quilo::platform
