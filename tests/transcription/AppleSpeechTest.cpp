/*
 * Drives AppleSpeechEngine and AppleSpeechFileTranscriber with a scripted FakeSpeechAnalyzer, so
 * locale choice, asset reservation and file transcription can be tested without a real speech
 * service. A test sets the fake's fields, runs a task to its end with test::runTask, then compares
 * the result, the ordered strings in analyzer.calls and the captured log. Engine cache,
 * reservations, calls and log carry over from step to step within a test, so the steps cannot be
 * reordered freely. gtest builds a new fixture for each test.
 */
#include "core/Log.h"
#include "platform/speech/FakeSpeechAnalyzer.h"
#include "platform/speech/UnavailableSpeechAnalyzer.h"
#include "support/TestSupport.h"
#include "transcription/AppleSpeechEngine.h"
#include "transcription/AppleSpeechFileTranscriber.h"

#include <gtest/gtest.h>

using namespace quilo;
using platform::FakeSpeechAnalyzer;
using platform::SpeechError;
using platform::SpeechLocale;

namespace {

// The second field is the language code by which regions are matched. enIN and jaJP stay out of
// the fixture's supported list: the first has listed siblings, the second has none.
const SpeechLocale enUS{"en-US", "en"}, enGB{"en-GB", "en"}, enIN{"en-IN", "en"}, deDE{"de-DE", "de"},
    frFR{"fr-FR", "fr"}, frCA{"fr-CA", "fr"}, jaJP{"ja-JP", "ja"};
// The description ends up in the returned EngineError, while the domain and code show up in the
// log.
const SpeechError kRefused{QStringLiteral("SFSpeechErrorDomain"), 7, QStringLiteral("The asset inventory refused."),
                           QStringLiteral("details")};

class SpeechTest : public ::testing::Test {
protected:
    // The order matters: when the wanted region is not listed, the first locale of its language
    // wins, so en-US must precede en-GB and fr-FR must precede fr-CA.
    SpeechTest() { analyzer.supported = {enUS, enGB, deDE, frFR, frCA}; }
    FakeSpeechAnalyzer analyzer;
    SpeechLocale current = enUS;
    // Declared after analyzer and current because it points at the one and reads the other through
    // this. The callback reads current anew when called, so a test switches the user's locale by
    // assigning to it.
    AppleSpeechEngine engine{&analyzer, [this] { return current; }};
    LogCapture capture;
    QStringList log() const { return capture.messages(LogCategory::transcription); }
};

}  // namespace

TEST_F(SpeechTest, LocalesAndPreferredLocale)
{
    // Five supported locales collapse to three codes.
    EXPECT_EQ(test::runTask(engine.supportedLanguageCodes()), (QSet<QString>{"en", "de", "fr"}));
    // Answered from the cache the second time: the cache must survive being returned.
    EXPECT_EQ(test::runTask(engine.supportedLanguageCodes()), (QSet<QString>{"en", "de", "fr"}));
    EXPECT_EQ(test::runTask(engine.supportedLanguageCodes()), (QSet<QString>{"en", "de", "fr"}));
    current = frCA;
    // The current locale wins when it is supported and speaks the requested language. With en-GB
    // current, French falls back to the first listed entry, fr-FR.
    EXPECT_EQ(test::runTask(engine.preferredLocale(QStringLiteral("fr"))), frCA);
    current = enGB;
    EXPECT_EQ(test::runTask(engine.preferredLocale(QStringLiteral("fr"))), frFR);
    EXPECT_FALSE(test::runTask(engine.preferredLocale(QStringLiteral("ja"))));
    EXPECT_EQ(AppleSpeechEngine::equivalentSupportedLocale(enIN, analyzer.supported), enUS);
    // An empty language code matches no locale, rather than the first one.
    EXPECT_FALSE(AppleSpeechEngine::equivalentSupportedLocale(SpeechLocale{"und", ""}, analyzer.supported));
}

TEST_F(SpeechTest, WithoutAnAnalyzerEverythingIsEmpty)
{
    // Must precede the first query, since that query's answer is the one the engine keeps.
    analyzer.available = false;
    EXPECT_TRUE(test::runTask(engine.supportedLanguageCodes()).isEmpty());
    analyzer.available = true;
    EXPECT_TRUE(test::runTask(engine.supportedLanguageCodes()).isEmpty()) << "the empty answer stays cached";
    analyzer.available = false;
    EXPECT_FALSE(test::runTask(engine.preferredLocale(QStringLiteral("en"))));
    EXPECT_EQ(
        test::runTask(engine.ensureAssets(enUS)),
        (std::expected<SpeechLocale, EngineError>(std::unexpect, EngineError::needsNewerOS(QStringLiteral("26.0")))));
    // Releasing must do nothing here. Neither calls nor log was cleared, so the two checks below
    // cover the whole test up to this point.
    test::runTask(engine.releaseReservation(enUS));
    EXPECT_TRUE(analyzer.calls.isEmpty());
    EXPECT_TRUE(log().isEmpty());

    // The Linux backend itself.
    platform::UnavailableSpeechAnalyzer linux;
    AppleSpeechEngine onLinux(&linux);
    EXPECT_TRUE(test::runTask(onLinux.supportedLanguageCodes()).isEmpty());
    EXPECT_FALSE(test::runTask(onLinux.ensureAssets(enUS)).has_value());
}

TEST_F(SpeechTest, EnsureAssetsReservesInstallsAndUndoesOnlyItsOwnReservation)
{
    using Result = std::expected<SpeechLocale, EngineError>;
    // An unlisted region of a listed language reserves the first locale of that language.
    EXPECT_EQ(test::runTask(engine.ensureAssets(enIN)), Result(enUS));
    // No "install" call follows, because needingInstall is still empty.
    EXPECT_EQ(analyzer.calls, QStringList{"reserve en-US"});
    // The logged request is the resolved en-US, not the en-IN that was passed in.
    EXPECT_TRUE(log().contains(
        QStringLiteral("Apple Speech asset reservation ready requested=en-US reserved=en-US newlyAdded=true")));
    EXPECT_FALSE(capture.contains(QStringLiteral("asset download started"))) << "already installed";

    EXPECT_EQ(test::runTask(engine.ensureAssets(jaJP)),
              Result(std::unexpect, EngineError::localeUnsupported(QStringLiteral("ja-JP"))));

    // A failed download releases a new reservation but keeps an older one.
    analyzer.needingInstall = {deDE, enUS};
    // Stays set for both attempts below, so de-DE and en-US fail in the same way and differ only
    // in who made the reservation.
    analyzer.installError = kRefused;
    analyzer.calls.clear();
    const Result failedNew = test::runTask(engine.ensureAssets(deDE));
    EXPECT_EQ(
        failedNew,
        Result(std::unexpect, EngineError::engineUnavailable(QStringLiteral("Apple Speech"), kRefused.description)));
    EXPECT_EQ(analyzer.calls, (QStringList{"reserve de-DE", "install de-DE", "release de-DE"}));
    analyzer.calls.clear();
    // en-US has been reserved since the first step of this test, so this call did not add it and
    // must not release it: no "release en-US" follows the failed install.
    EXPECT_FALSE(test::runTask(engine.ensureAssets(enUS)).has_value());
    EXPECT_EQ(analyzer.calls, (QStringList{"reserve en-US", "install en-US"}));
    EXPECT_TRUE(analyzer.reserved.contains(enUS));

    analyzer.installError.reset();
    EXPECT_EQ(test::runTask(engine.ensureAssets(deDE)), Result(deDE));
    EXPECT_TRUE(log().contains(QStringLiteral("Apple Speech asset download started locale=de-DE")));
    EXPECT_TRUE(log().contains(QStringLiteral("Apple Speech asset download completed locale=de-DE")));

    // A refused reservation puts "Could not reserve fr-FR: " before the description, whereas a
    // failed install passes the description on alone.
    analyzer.reserveError = kRefused;
    EXPECT_EQ(
        test::runTask(engine.ensureAssets(frFR)),
        Result(std::unexpect,
               EngineError::engineUnavailable(QStringLiteral("Apple Speech"),
                                              QStringLiteral("Could not reserve fr-FR: ") + kRefused.description)));
}

TEST_F(SpeechTest, TranscriberKeepsOneReservationPerLanguage)
{
    // Sample rate, channels and frames: 96,000 / 48,000 gives the 2.00s logged below.
    analyzer.files.insert(QStringLiteral("/rec/a.m4a"), {48'000, 1, 96'000});
    // Results are trimmed, blank ones dropped and the rest joined with one space: "Hello" and
    // "world" make 11 chars from 2 results.
    analyzer.script.results = {QStringLiteral("  Hello \n"), QStringLiteral(" "), QStringLiteral("\tworld ")};
    AppleSpeechFileTranscriber transcriber(QStringLiteral("en"), engine, &analyzer);

    // Without a language argument, the "en" from the constructor applies.
    EXPECT_EQ(test::runTask(transcriber.transcribe(QStringLiteral("/rec/a.m4a"), std::nullopt, false)),
              TranscriptionResult<QString>(QStringLiteral("Hello world")));
    EXPECT_EQ(transcriber.reservedLocale(), enUS);
    EXPECT_TRUE(log().contains(QStringLiteral(
        "Apple Speech decode setup locale=en-US file=a.m4a duration=2.00s sampleRate=48000 channels=1")));
    EXPECT_TRUE(
        log().contains(QStringLiteral("Apple Speech file consumed locale=en-US lastSampleSeconds=1.000; finalizing")));
    // The elapsed time varies, so only the text around it is compared. value(0) gives an empty
    // string if no line matches, which fails the check without an out-of-range access.
    EXPECT_TRUE(log()
                    .filter(QStringLiteral("Apple Speech transcribed in "))
                    .value(0)
                    .endsWith(QStringLiteral("(11 chars, 2 results, locale en-US)")));

    // Same language, other region: cache hit, no inventory call, analysis in the other locale.
    current = enGB;
    analyzer.calls.clear();
    // The last argument asks for a translation. The call still succeeds, with a transcript in the
    // spoken language and a log line saying so.
    ASSERT_TRUE(
        test::runTask(transcriber.transcribe(QStringLiteral("/rec/a.m4a"), QStringLiteral("en"), true)).has_value());
    EXPECT_EQ(analyzer.calls, (QStringList{"analyze en-GB /rec/a.m4a", "finalize"}));
    EXPECT_EQ(transcriber.reservedLocale(), enUS);
    EXPECT_TRUE(log().contains(QStringLiteral("Apple Speech reservation cache hit locale=en-US")));
    EXPECT_TRUE(log().contains(QStringLiteral("Apple Speech cannot translate — transcribing in en-GB instead")));

    // Another language: the old reservation goes first.
    analyzer.calls.clear();
    ASSERT_TRUE(
        test::runTask(transcriber.transcribe(QStringLiteral("/rec/a.m4a"), QStringLiteral("de"), false)).has_value());
    EXPECT_EQ(analyzer.calls.mid(0, 2), (QStringList{"release en-US", "reserve de-DE"}));
    EXPECT_EQ(transcriber.reservedLocale(), deDE);

    // The second unload must find nothing to release: "release de-DE" appears once below, and
    // "release en-US" stems from the language switch.
    test::runTask(transcriber.unload());
    test::runTask(transcriber.unload());
    EXPECT_FALSE(transcriber.reservedLocale());
    EXPECT_EQ(analyzer.calls.filter(QStringLiteral("release")), (QStringList{"release en-US", "release de-DE"}));
}

TEST_F(SpeechTest, TranscriberFailuresAndEmptyFiles)
{
    AppleSpeechFileTranscriber transcriber(QStringLiteral("ja"), engine, &analyzer);
    // The error names the bare language code, as no locale was found to name.
    EXPECT_EQ(test::runTask(transcriber.prepare({})),
              TranscriptionResult<void>(std::unexpect, EngineError::localeUnsupported(QStringLiteral("ja"))));

    AppleSpeechFileTranscriber english(QStringLiteral("en"), engine, &analyzer);
    // The path is not in analyzer.files, so opening fails, but only after en-US has been reserved.
    const auto missing = test::runTask(english.transcribe(QStringLiteral("/rec/gone.m4a"), std::nullopt, false));
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().engineError()->reason().startsWith(QStringLiteral("Could not open recording: ")));
    EXPECT_EQ(english.reservedLocale(), enUS) << "the reservation stays";

    // A rate of 0 with 0 frames must log a duration of 0.00s and not divide by zero.
    analyzer.files.insert(QStringLiteral("/rec/silent.m4a"), {0, 1, 0});
    // No last sample time means that nothing was consumed; this counts as success with empty text,
    // not as an error.
    analyzer.script.lastSampleSeconds.reset();
    EXPECT_EQ(test::runTask(english.transcribe(QStringLiteral("/rec/silent.m4a"), std::nullopt, false)),
              TranscriptionResult<QString>(QString()));
    EXPECT_TRUE(log().contains(QStringLiteral("Apple Speech file contained no samples locale=en-US")));
    EXPECT_TRUE(log().contains(QStringLiteral("Apple Speech analyzer finished locale=en-US")));
    EXPECT_TRUE(log().filter(QStringLiteral("decode setup")).last().contains(QStringLiteral("duration=0.00s")));

    analyzer.script.prepareError = kRefused;
    EXPECT_EQ(test::runTask(english.transcribe(QStringLiteral("/rec/silent.m4a"), std::nullopt, false)),
              TranscriptionResult<QString>(
                  std::unexpect, EngineError::engineUnavailable(QStringLiteral("Apple Speech"), kRefused.description)));
    EXPECT_TRUE(capture.contains(
        QStringLiteral("Apple Speech prepare analyzer failed locale=en-US domain=SFSpeechErrorDomain code=7")));

    // Moves the failure from preparing to the results. The error kind changes from
    // engineUnavailable to transcriptionFailed, and the running analysis has to be cancelled.
    analyzer.script.prepareError.reset();
    analyzer.script.lastSampleSeconds = 1.0;
    analyzer.script.resultError = kRefused;
    analyzer.calls.clear();
    EXPECT_EQ(test::runTask(english.transcribe(QStringLiteral("/rec/silent.m4a"), std::nullopt, false)),
              TranscriptionResult<QString>(std::unexpect, EngineError::transcriptionFailed(kRefused.description)));
    EXPECT_TRUE(analyzer.calls.contains(QStringLiteral("cancelAndFinishNow")));
    EXPECT_TRUE(capture.contains(QStringLiteral("Apple Speech analyze file failed locale=en-US")));
}
