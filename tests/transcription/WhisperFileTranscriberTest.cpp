/*
 * Drives the whisper transcriber from decoding options to finished text, with a scripted
 * recogniser and loader standing in for the model in all but the last test. A transcriber finds
 * its model in a store under a temporary home, asks the loader for a recogniser, turns the
 * recording into 16 kHz samples and tidies the segments that come back. The fakes record what
 * reached them and the log capture holds the lines written, so a test checks both result and
 * route. Script the fakes before starting a task, since they are read while it runs. The tests run
 * sox and espeak-ng as external programs.
 */
#include "core/Log.h"
#include "support/TestSupport.h"
#include "support/WhisperModelWriter.h"
#include "transcription/TranscriptionEngineRouter.h"
#include "transcription/TranscriptionRuntime.h"
#include "transcription/WhisperFileTranscriber.h"
#include "transcription/WhisperModelManager.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPromise>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

using namespace quilo;
using Options = whisper::DecodingOptions;

namespace {

// Answers with scripted segments and remembers the options it was given.
class FakeRecognizer final : public WhisperRecognizer {
public:
    // The default carries a language token on purpose: a test that expects plain "Hello" thereby
    // also proves that tokens are stripped.
    QStringList segments{QStringLiteral("<|en|> Hello")};
    QSet<QString> languages{QStringLiteral("en"), QStringLiteral("de")};
    // While set, it wins over the segments on every call; it is not used up by the first failure.
    std::optional<whisper::WhisperError> failure;

    std::expected<QStringList, whisper::WhisperError> transcribe(std::span<const float> samples, const Options& options,
                                                                 const CancellationToken&) override
    {
        // The call is counted and its options stored before the failure check, so a decode that is
        // scripted to fail still shows up in calls.
        std::lock_guard lock(mutex);
        ++calls;
        lastOptions = options;
        lastSampleCount = samples.size();
        if (failure) return std::unexpected(*failure);
        return segments;
    }
    // decodingOptions() consults this when it picks a language, so the set above decides which
    // codes survive and which fall back to English.
    bool hasLanguage(const QString& code) const override { return languages.contains(code); }

    std::mutex mutex;
    int calls = 0;
    std::optional<Options> lastOptions;
    std::size_t lastSampleCount = 0;
};

// Loads the fake recogniser, optionally holding the load until released or cancelled.
class FakeLoader final : public WhisperRecognizerLoader {
public:
    std::shared_ptr<FakeRecognizer> recognizer = std::make_shared<FakeRecognizer>();
    // Returned only after the hold is over and only if the load was not cancelled; a test clears
    // it with reset() to let later loads succeed.
    std::optional<whisper::WhisperError> failure;

    std::expected<std::shared_ptr<WhisperRecognizer>, whisper::WhisperError> load(
        const QString& folder, const CancellationToken& cancel) override
    {
        std::unique_lock lock(m_mutex);
        ++loads;
        lastFolder = folder;
        // Cancelling leaves hold untouched, so the callback merely wakes the waiter, which then
        // tests its condition again. It takes the mutex so that the wake-up cannot slip in between
        // the waiter's test and its going to sleep.
        const int id = cancel.onCancel([this] {
            std::lock_guard inner(m_mutex);
            m_changed.notify_all();
        });
        m_changed.wait(lock, [&] { return !hold || cancel.isCancelled(); });
        // Released before the callback is removed: the callback locks the same mutex, so a removal
        // that waited for a running callback would otherwise deadlock.
        lock.unlock();
        cancel.removeCallback(id);
        // Checked even when nothing was held, and ahead of the scripted failure, so a cancelled
        // load reports cancellation whatever else is set up.
        if (cancel.isCancelled()) return std::unexpected(whisper::WhisperError::cancelled());
        if (failure) return std::unexpected(*failure);
        return recognizer;
    }
    // Clears the flag under the mutex, because the waiting load reads it there; the notification
    // then lets that load run on to its result.
    void release()
    {
        std::lock_guard lock(m_mutex);
        hold = false;
        m_changed.notify_all();
    }

    // Set it before the load starts. With false the wait condition holds at once and load() does
    // not block.
    bool hold = false;
    int loads = 0;
    QString lastFolder;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// Runs sox with the given arguments after putting the output path in place of "OUT". The
// replacement works on substrings, so no other argument may contain those letters. If sox fails,
// the test is marked as failed but goes on, and the path is returned although the file may not
// exist.
QString makeAudio(const QDir& dir, const QString& name, const QStringList& soxArgs)
{
    const QString path = dir.filePath(name);
    QStringList args = soxArgs;
    args.replaceInStrings(QStringLiteral("OUT"), path);
    EXPECT_EQ(QProcess::execute(QStringLiteral("sox"), args), 0);
    return path;
}

class WhisperTranscriberTest : public ::testing::Test {
protected:
    // Puts a model file and its completion marker where the transcriber looks for them. The bytes
    // need not be a real model, as the fake loader never opens them. A failed assertion leaves
    // only this helper, not the test that called it.
    void install(const WhisperVariant& v, const QByteArray& bytes = "fake model")
    {
        const QString folder = WhisperModelManager::modelFolder(v.modelVariantName);
        QDir().mkpath(folder);
        QFile file(folder + QLatin1Char('/') + v.fileName());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Opening for writing is enough to create the marker, which stays empty: its existence is
        // what counts.
        QFile marker(folder + QStringLiteral("/.quilo-complete"));
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    }
    // Half a second at 22050 Hz is 11025 frames, a rate the model does not take, so a test that
    // finds about 8000 samples at the recogniser has seen the resampling to 16 kHz work.
    QString tone()
    {
        return makeAudio(QDir(home.root()), QStringLiteral("tone.wav"),
                         {"-n", "-r", "22050", "-c", "1", "OUT", "synth", "0.5", "sine", "300"});
    }

    // Declared first so that the temporary home is in place before the other members are built and
    // outlives them.
    test::ScopedXdgHome home;
    FakeLoader loader;
    LogCapture capture;
};

}  // namespace

TEST(WhisperDecodingOptions, FixedOptionsAndTheLanguageRule)
{
    FakeRecognizer recognizer;  // knows "en" and "de" only
    const Options o =
        WhisperFileTranscriber::decodingOptions(WhisperVariant::small(), QStringLiteral("de"), false, recognizer);
    EXPECT_EQ(o.temperature, 0.0f);
    EXPECT_EQ(o.temperatureIncrementOnFallback, 0.2f);
    EXPECT_EQ(o.temperatureFallbackCount, 5);
    EXPECT_EQ(o.sampleLength, 224);
    EXPECT_EQ(o.topK, 5);
    EXPECT_TRUE(o.usePrefillPrompt);
    EXPECT_FALSE(o.skipSpecialTokens);
    EXPECT_TRUE(o.withoutTimestamps);
    EXPECT_FALSE(o.suppressBlank);
    EXPECT_TRUE(o.suppressTokens.empty());
    EXPECT_EQ(o.compressionRatioThreshold, 2.4f);
    EXPECT_EQ(o.logProbThreshold, -1.0f);
    EXPECT_EQ(o.firstTokenLogProbThreshold, -1.5f);
    EXPECT_EQ(o.noSpeechThreshold, 0.6f);

    struct Case {
        const WhisperVariant& variant;
        std::optional<QString> code;
        bool translate;
        Options::Task task;
        std::optional<std::string> language;
        bool detect;
    };
    // The rows follow one order of decision. An English-only variant ignores both the code and the
    // wish to translate. A multilingual one that translates leaves the language open and has it
    // detected. Otherwise the code is used if the recogniser has it, and "en" if not: "de" stays
    // "de", while "xx", "yue" and no code at all become "en".
    const Case cases[] = {
        {WhisperVariant::smallEnglish(), QStringLiteral("de"), true, Options::Task::transcribe, "en", false},
        {WhisperVariant::small(), QStringLiteral("de"), true, Options::Task::translate, std::nullopt, true},
        {WhisperVariant::small(), QStringLiteral("de"), false, Options::Task::transcribe, "de", false},
        {WhisperVariant::small(), QStringLiteral("xx"), false, Options::Task::transcribe, "en", false},
        {WhisperVariant::small(), std::nullopt, false, Options::Task::transcribe, "en", false},
        {WhisperVariant::small(), QStringLiteral("yue"), false, Options::Task::transcribe, "en",
         false},  // the model has no token for it
    };
    for (const Case& c : cases) {
        const Options options = WhisperFileTranscriber::decodingOptions(c.variant, c.code, c.translate, recognizer);
        // Names the row in a failure message, since all rows share the same three checks.
        const std::string label =
            c.variant.id.toStdString() + " " + c.code.value_or(QStringLiteral("none")).toStdString();
        EXPECT_EQ(options.task, c.task) << label;
        EXPECT_EQ(options.language, c.language) << label;
        EXPECT_EQ(options.detectLanguage, c.detect) << label;
    }
}

TEST_F(WhisperTranscriberTest, LoadsOnceFromTheModelStoreAndCleansTheText)
{
    WhisperFileTranscriber transcriber(WhisperVariant::small(), loader);
    // Nothing is installed yet. The zero loads below show that the store is checked before the
    // loader is asked.
    auto result = test::runTask(transcriber.prepare({}));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), TranscriptionError(EngineError::modelNotDownloaded(QStringLiteral("ggml-small"))));
    EXPECT_EQ(loader.loads, 0);

    install(WhisperVariant::small());
    ASSERT_TRUE(test::runTask(transcriber.prepare({})).has_value());
    // The second call must find the recogniser already in memory: loads stays at 1 and the log
    // gets a cache hit line instead.
    ASSERT_TRUE(test::runTask(transcriber.prepare({})).has_value());
    EXPECT_EQ(loader.loads, 1);
    EXPECT_EQ(loader.lastFolder, WhisperModelManager::modelFolder(QStringLiteral("ggml-small")));
    const QStringList lines = capture.messages(LogCategory::transcription);
    EXPECT_TRUE(lines.contains(
        QStringLiteral("Whisper.prepare starting variant=whisper-small folder=%1 prewarm=true load=true download=false")
            .arg(WhisperModelManager::modelFolder(QStringLiteral("ggml-small")))));
    EXPECT_TRUE(lines.contains(QStringLiteral("Whisper.prepare cache hit variant=whisper-small")));

    // Three cases in one: tokens before the text, a segment that is only a bracketed annotation,
    // and a token after the text. The first and last are stripped, the middle one vanishes, and
    // the leading space of the third provides the gap in "Guten Tag. Wie geht's?".
    loader.recognizer->segments = {QStringLiteral("<|de|><|transcribe|> Guten Tag."), QStringLiteral("[Musik]"),
                                   QStringLiteral(" Wie geht's?<|endoftext|>")};
    const auto text = test::runTask(transcriber.transcribe(tone(), QStringLiteral("de"), false));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, QStringLiteral("Guten Tag. Wie geht's?"));
    EXPECT_EQ(loader.recognizer->lastOptions->language, std::optional<std::string>("de"));
    // 0.5 s at 16000 samples per second makes 8000; the tolerance leaves room for what resampling
    // adds or drops at the edges.
    EXPECT_NEAR(double(loader.recognizer->lastSampleCount), 8'000.0, 64.0);
    EXPECT_TRUE(capture.contains(QStringLiteral("Whisper.transcribe variant=whisper-small audio=0.5s decode=")));

    // Both segments are annotations, so cleaning leaves nothing. That is a success with an empty
    // text, not an error.
    loader.recognizer->segments = {QStringLiteral("[silence]"), QStringLiteral("(music)")};
    EXPECT_EQ(test::runTask(transcriber.transcribe(tone(), std::nullopt, false)),
              TranscriptionResult<QString>(QString()));

    // A recording without frames is not decoded.
    const int decodes = loader.recognizer->calls;
    // Trimming to a length of zero yields a valid WAV file with a header and no frames.
    const QString empty = makeAudio(QDir(home.root()), QStringLiteral("empty.wav"),
                                    {"-n", "-r", "16000", "-c", "1", "OUT", "trim", "0", "0"});
    EXPECT_EQ(test::runTask(transcriber.transcribe(empty, std::nullopt, false)),
              TranscriptionResult<QString>(QString()));
    EXPECT_EQ(loader.recognizer->calls, decodes);

    // Only the start of the message is compared, because the rest depends on how the file failed
    // to open.
    const auto missing =
        test::runTask(transcriber.transcribe(home.root() + QStringLiteral("/gone.m4a"), std::nullopt, false));
    ASSERT_FALSE(missing.has_value());
    ASSERT_TRUE(missing.error().engineError());
    EXPECT_TRUE(missing.error().engineError()->reason().startsWith(QStringLiteral("Could not open recording: ")));

    // After unloading, the next transcription loads the model again.
    test::runTask(transcriber.unload());
    EXPECT_FALSE(transcriber.isLoaded());
    // Unloading twice must do no harm when nothing is loaded any more.
    test::runTask(transcriber.unload());
    loader.recognizer->segments = {QStringLiteral("again")};
    // No prepare() comes before this: transcribe() loads by itself when needed, which takes the
    // load count from 1 to 2.
    EXPECT_EQ(test::runTask(transcriber.transcribe(tone(), std::nullopt, false)),
              TranscriptionResult<QString>(QStringLiteral("again")));
    EXPECT_EQ(loader.loads, 2);
    // Neither the attempt without a model nor the cache hit writes a starting line, so two loads
    // give exactly two.
    EXPECT_EQ(capture.messages(LogCategory::transcription).filter(QStringLiteral("Whisper.prepare starting")).size(),
              2);
}

TEST_F(WhisperTranscriberTest, ARecordingIsDecodedFromItsSamplesElseFromItsCompletedFile)
{
    install(WhisperVariant::small());
    WhisperFileTranscriber transcriber(WhisperVariant::small(), loader);

    // Captured samples go to the model as they are; the file is never read.
    RecordedAudio captured;
    // This path is never created, so any attempt to read it would turn the result into a failure.
    captured.filePath = QDir(home.root()).filePath(QStringLiteral("quilo_recording_not-written.m4a"));
    // An odd count that no audio file here would produce; finding it unchanged at the recogniser
    // shows that the samples were neither resampled nor cut.
    captured.samples = std::make_shared<const std::vector<float>>(12345, 0.25f);
    const auto fromSamples = test::runTask(transcriber.transcribeRecording(captured, QStringLiteral("en"), false));
    ASSERT_TRUE(fromSamples.has_value()) << fromSamples.error().debugDescription().toStdString();
    EXPECT_EQ(*fromSamples, QStringLiteral("Hello"));
    EXPECT_EQ(loader.recognizer->lastSampleCount, 12345u);

    // Without them, the file is read once the recorder has completed it.
    QPromise<void> writing;
    // Started but not finished, the promise keeps its future pending, like a recorder that is
    // still writing the file.
    writing.start();
    RecordedAudio fileOnly;
    fileOnly.filePath = tone();
    fileOnly.fileWritten = writing.future();
    auto decoding = transcriber.transcribeRecording(fileOnly, QStringLiteral("en"), false);
    // The condition never holds, so this simply waits 200 ms and gives a premature read time to
    // show itself.
    test::waitUntil([] { return false; }, std::chrono::milliseconds(200));
    // The one call is the decode from samples above.
    EXPECT_EQ(loader.recognizer->calls, 1) << "the file was read before it was complete";
    writing.finish();
    const auto fromFile = test::runTask(std::move(decoding));
    ASSERT_TRUE(fromFile.has_value()) << fromFile.error().debugDescription().toStdString();
    EXPECT_EQ(loader.recognizer->calls, 2);
    EXPECT_NEAR(double(loader.recognizer->lastSampleCount), 8000.0, 160.0);  // 0.5 s at 16 kHz
}

TEST_F(WhisperTranscriberTest, LoadAndDecodeFailures)
{
    install(WhisperVariant::small());
    loader.failure = whisper::WhisperError::invalidModel(QStringLiteral("The model file is damaged."));
    WhisperFileTranscriber transcriber(WhisperVariant::small(), loader);
    const auto failed = test::runTask(transcriber.prepare({}));
    // The loader's own wording must arrive inside the engine error, so the expected value is built
    // from the same description.
    const QString description = loader.failure->localizedDescription();
    EXPECT_EQ(failed,
              TranscriptionResult<void>(std::unexpect,
                                        EngineError::engineUnavailable(QStringLiteral("Whisper"), description)));
    EXPECT_FALSE(transcriber.isLoaded());
    EXPECT_TRUE(capture.contains(QStringLiteral("Whisper.prepare failed variant=whisper-small after ")));

    // A failed load leaves nothing cached. With the failure cleared, the same transcriber loads
    // again inside transcribe() and gets as far as the decoder, which now fails instead.
    loader.failure.reset();
    loader.recognizer->failure = whisper::WhisperError::internal(QStringLiteral("decoder broke"));
    const auto decoded = test::runTask(transcriber.transcribe(tone(), std::nullopt, false));
    EXPECT_EQ(decoded,
              TranscriptionResult<QString>(
                  std::unexpect, EngineError::transcriptionFailed(loader.recognizer->failure->localizedDescription())));
}

TEST_F(WhisperTranscriberTest, SlowLoadsAreReportedAndCanBeCancelled)
{
    install(WhisperVariant::small());
    loader.hold = true;
    // The last argument is the interval between reports, shortened to 20 ms. The elapsed figure in
    // the log is counted in steps of ten seconds per report, not measured: the first two lines say
    // 10s and 20s although only some 40 ms have passed.
    WhisperFileTranscriber transcriber(WhisperVariant::small(), loader, std::chrono::milliseconds(20));
    CancellationSource cancel;
    auto preparing = transcriber.prepare(cancel.token());
    // Reads the log afresh on each call, so it can be polled and also used to compare counts
    // later.
    auto stillLoading = [&] {
        return capture.messages(LogCategory::transcription).filter(QStringLiteral("Whisper.prepare still loading"));
    };
    ASSERT_TRUE(test::waitUntil([&] { return stillLoading().size() >= 2; }));
    EXPECT_EQ(
        stillLoading()[0],
        QStringLiteral(
            "Whisper.prepare still loading variant=whisper-small elapsed=10s (model loading may still be running)"));
    EXPECT_EQ(
        stillLoading()[1],
        QStringLiteral(
            "Whisper.prepare still loading variant=whisper-small elapsed=20s (model loading may still be running)"));
    // The loader is still holding; cancelling alone must get it out of its wait.
    cancel.cancel();
    EXPECT_EQ(test::runTask(std::move(preparing)), TranscriptionResult<void>(std::unexpect, Cancelled{}));
    EXPECT_TRUE(capture.contains(QStringLiteral("Whisper.prepare cancelled variant=whisper-small")));
    const qsizetype lines = stillLoading().size();
    // Waits five report intervals of 20 ms, in which a watchdog still running would have added
    // lines.
    test::waitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(stillLoading().size(), lines) << "the watchdog stops with the load";
}

TEST_F(WhisperTranscriberTest, TranscribesWithAGeneratedModelThroughTheRuntime)
{
    // Uses the real router and its transcribers instead of the fake loader, so from here on an
    // actual model file is loaded and decoded.
    TranscriptionRuntime runtime(&TranscriptionEngineRouter::readinessFailure,
                                 &TranscriptionEngineRouter::makeTranscriber);
    const TranscriptionRuntime::Resolution resolution{TranscriptionEngine::whisper, WhisperVariant::small(),
                                                      QStringLiteral("de"), true, false};
    // The same runtime is used again after the model is installed, so this failure must not stick.
    const auto missing = test::runTask(runtime.transcribe(tone(), resolution));
    EXPECT_EQ(
        missing,
        TranscriptionResult<QString>(std::unexpect, EngineError::modelNotDownloaded(QStringLiteral("ggml-small"))));

    const QString folder = WhisperModelManager::modelFolder(QStringLiteral("ggml-small"));
    QDir().mkpath(folder);
    test::TinyWhisperModelOptions options;
    options.nVocab = 51865;  // multilingual
    ASSERT_TRUE(test::writeTinyWhisperModel(folder + QStringLiteral("/ggml-small.bin"), options));
    QFile marker(folder + QStringLiteral("/.quilo-complete"));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    // The marker goes in after the model file has been written, as its presence declares the model
    // complete.
    marker.close();

    const QString speech = QDir(home.root()).filePath(QStringLiteral("speech.wav"));
    ASSERT_EQ(
        QProcess::execute(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), speech, QStringLiteral("hello world")}),
        0);
    const auto text = test::runTask(runtime.transcribe(speech, resolution));
    ASSERT_TRUE(text.has_value()) << text.error().debugDescription().toStdString();
    // What a generated model says cannot be predicted, so only the form is checked: no special
    // tokens and no space at either end.
    EXPECT_FALSE(text->contains(QStringLiteral("<|")));
    EXPECT_EQ(*text, text->trimmed());
    EXPECT_TRUE(capture.contains(QStringLiteral("Whisper.transcribe variant=whisper-small audio=")));
    // The key joins engine and variant, here "whisper" and "whisper-small".
    EXPECT_TRUE(capture.contains(QStringLiteral("Runtime.transcribe decode completed key=whisper:whisper-small")));
}
