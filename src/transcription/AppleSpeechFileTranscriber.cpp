/*
 * Turns an audio file into text with the speech analyzer, keeping at most one locale reserved
 * between calls. transcribe() chooses a locale, secures its reservation and opens the file; then
 * one coroutine feeds the file to the analysis while a loop gathers the results, and both must end
 * well for the text to count. prepare() makes the reservation ahead of time and unload() gives it
 * back. m_reservedLocale is used across suspensions without a lock, so these calls should follow
 * one another.
 */
#include "transcription/AppleSpeechFileTranscriber.h"

#include "core/Log.h"
#include "transcription/SharedResult.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTextBoundaryFinder>

namespace quilo {

namespace {
Logger& log() { return QuiloLog::transcription(); }
const QString kEngine = QString::fromLatin1(AppleSpeechEngine::engineName);

// Counts characters as a reader sees them: an e followed by a combining accent is 1, though the
// string holds 2 code units. Empty text gives 0.
qint64 graphemeCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qint64 count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}
}  // namespace

// The engine and the analyzer are not owned and must outlive this object. A null analyzer means
// the shared one, looked up at each use.
AppleSpeechFileTranscriber::AppleSpeechFileTranscriber(QString languageCode, AppleSpeechEngine& engine,
                                                       platform::SpeechAnalyzer* analyzer)
    : m_languageCode(std::move(languageCode)), m_engine(engine), m_analyzer(analyzer)
{}

platform::SpeechAnalyzer& AppleSpeechFileTranscriber::analyzer() const
{
    return m_analyzer ? *m_analyzer : platform::SpeechAnalyzer::shared();
}

QCoro::Task<TranscriptionResult<void>> AppleSpeechFileTranscriber::ensureReservation(Locale locale)
{
    // Only the language code is compared: with en-US held, a request for en-GB returns here
    // without asking the engine.
    if (m_reservedLocale && m_reservedLocale->languageCode == locale.languageCode) {
        log().debug("Apple Speech reservation cache hit locale={}", pub(m_reservedLocale->identifier));
        co_return TranscriptionResult<void>();
    }
    if (m_reservedLocale) {
        const Locale previous = *m_reservedLocale;
        // Cleared before the wait, so the member never names a locale that is being given back. If
        // ensureAssets then fails, nothing is held and the next call starts afresh.
        m_reservedLocale.reset();
        co_await m_engine.releaseReservation(previous);
    }
    const auto reserved = co_await m_engine.ensureAssets(locale);
    if (!reserved) co_return std::unexpected(TranscriptionError(reserved.error()));
    // Stores the locale the engine says it reserved, which may differ from the one asked for;
    // releasing needs the former.
    m_reservedLocale = *reserved;
    co_return TranscriptionResult<void>();
}

QCoro::Task<TranscriptionResult<void>> AppleSpeechFileTranscriber::prepare(CancellationToken)
{
    const std::optional<Locale> locale = co_await m_engine.preferredLocale(m_languageCode);
    if (!locale) co_return std::unexpected(TranscriptionError(EngineError::localeUnsupported(m_languageCode)));
    co_return co_await ensureReservation(*locale);
}

QCoro::Task<void> AppleSpeechFileTranscriber::unload()
{
    if (!m_reservedLocale) co_return;
    const Locale previous = *m_reservedLocale;
    // Cleared first, so a second unload() during the wait finds nothing to release.
    m_reservedLocale.reset();
    co_await m_engine.releaseReservation(previous);
}

void AppleSpeechFileTranscriber::logFailure(const QString& stage, const QString& locale,
                                            const platform::SpeechError& error)
{
    log().error("Apple Speech {} failed locale={} domain={} code={} description={} details={}", pub(stage), pub(locale),
                pub(error.domain), pub(error.code), pub(error.description), pub(error.details));
}

QCoro::Task<TranscriptionResult<QString>> AppleSpeechFileTranscriber::transcribe(QString filePath,
                                                                                 std::optional<QString> languageCode,
                                                                                 bool translateToEnglish)
{
    using Result = TranscriptionResult<QString>;
    // A language given for this call replaces the default, and the reservation moves to it and
    // stays there afterwards.
    const QString code = languageCode.value_or(m_languageCode);
    const std::optional<Locale> locale = co_await m_engine.preferredLocale(code);
    if (!locale) co_return Result(std::unexpect, EngineError::localeUnsupported(code));
    if (const auto reserved = co_await ensureReservation(*locale); !reserved)
        co_return Result(std::unexpect, reserved.error());

    const QString localeID = locale->identifier;
    // A request to translate does not fail; the text comes back in the spoken language.
    if (translateToEnglish) log().notice("Apple Speech cannot translate — transcribing in {} instead", pub(localeID));

    platform::SpeechAnalyzer& speech = analyzer();
    const auto file = speech.openAudioFile(filePath);
    if (!file)
        co_return Result(
            std::unexpect,
            EngineError::transcriptionFailed(QStringLiteral("Could not open recording: ") + file.error().description));

    const std::shared_ptr<platform::SpeechAnalysis> analysis = speech.makeAnalysis(*locale, filePath);
    // Started after the reservation and any download, so the time logged at the end covers
    // preparing and analysing only.
    QElapsedTimer timer;
    timer.start();
    // A rate of 0 gives 0.0 instead of a division by zero. 480000 frames at 48000 make 10.00
    // seconds; the figure serves the log only.
    const double duration = file->sampleRate > 0 ? double(file->frames) / file->sampleRate : 0.0;
    log().info("Apple Speech decode setup locale={} file={} duration={}s sampleRate={} channels={}", pub(localeID),
               pub(QFileInfo(filePath).fileName()), pub(QString::number(duration, 'f', 2)),
               pub(QString::number(file->sampleRate, 'f', 0)), pub(file->channels));

    log().info("Apple Speech analyzer preparing locale={}", pub(localeID));
    if (const auto prepared = co_await analysis->prepareToAnalyze(); !prepared) {
        logFailure(QStringLiteral("prepare analyzer"), localeID, prepared.error());
        co_return Result(std::unexpect, EngineError::engineUnavailable(kEngine, prepared.error().description));
    }
    log().info("Apple Speech analyzer prepared locale={}", pub(localeID));

    using AnalysisOutcome = std::expected<void, platform::SpeechError>;
    // Feeding runs beside the result loop below. The outcome is shared because the failure branch
    // may await it a second time. The lambda holds its own reference to the analysis, which
    // therefore lasts as long as the feeding needs it.
    const auto analysisDone =
        SharedResult<AnalysisOutcome>::start([analysis, localeID]() -> QCoro::Task<AnalysisOutcome> {
            log().info("Apple Speech analyzer reading file locale={}", pub(localeID));
            const auto last = co_await analysis->analyzeSequence();
            if (!last) co_return AnalysisOutcome(std::unexpect, last.error());
            // Two layers: the outer one carries an error, the inner one is empty when there were
            // no samples. Without a last sample time there is nothing to finalize up to, so the
            // analysis is cancelled and this still counts as success.
            if (!*last) {
                log().notice("Apple Speech file contained no samples locale={}", pub(localeID));
                co_await analysis->cancelAndFinishNow();
            } else {
                log().info("Apple Speech file consumed locale={} lastSampleSeconds={}; finalizing", pub(localeID),
                           pub(QString::number(**last, 'f', 3)));
                if (const auto finished = co_await analysis->finalizeAndFinish(**last); !finished) co_return finished;
            }
            log().info("Apple Speech analyzer finished locale={}", pub(localeID));
            co_return AnalysisOutcome();
        });

    QStringList texts;
    std::optional<platform::SpeechError> failure;
    while (true) {
        const auto next = co_await analysis->nextResult();
        if (!next) {
            failure = next.error();
            break;
        }
        // An empty optional marks the end of the results, unlike an error, which is kept as the
        // failure.
        if (!*next) break;
        const QString text = (**next).trimmed();
        // Blank pieces are dropped so that joining leaves no double spaces: " Hello ", " " and
        // "world" become "Hello world".
        if (!text.isEmpty()) texts.append(text);
    }
    if (!failure) {
        // The results can end without an error although feeding failed, so its outcome is checked
        // before the text is accepted.
        const AnalysisOutcome analysed = co_await analysisDone;
        if (!analysed) failure = analysed.error();
    }
    if (failure) {
        // Cancelling comes before the wait: after an error from nextResult the feeding may still
        // be running, and this tells it to stop. Awaiting it then keeps it from running on after
        // this method returns.
        co_await analysis->cancelAndFinishNow();
        co_await analysisDone;
        logFailure(QStringLiteral("analyze file"), localeID, *failure);
        co_return Result(std::unexpect, EngineError::transcriptionFailed(failure->description));
    }

    const QString text = texts.join(QLatin1Char(' ')).trimmed();
    log().info("Apple Speech transcribed in {}s ({} chars, {} results, locale {})",
               pub(QString::number(double(timer.elapsed()) / 1000.0, 'f', 2)), pub(graphemeCount(text)),
               pub(qint64(texts.size())), pub(localeID));
    // A recording without speech gives an empty string as a success, not an error.
    co_return text;
}

}  // namespace quilo
