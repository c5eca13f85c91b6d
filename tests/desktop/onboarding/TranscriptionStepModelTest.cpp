/*
 * Runs the transcription step through choosing an engine, downloading a Whisper model and loading
 * it once before the wizard moves on. Downloads come from a local HTTP server with scripted
 * replies, and loads stay pending in a gated runtime until the test releases them, so each phase
 * can be inspected while it lasts. The step writes choices to the engine settings and moves the
 * shared onboarding model only after a load succeeds. Leaving or choosing something else during a
 * load must make its result count for nothing. Further tests cover when the analyzer and the large
 * models can be chosen.
 */
#include "core/Log.h"
#include "desktop/onboarding/OnboardingModel.h"
#include "desktop/onboarding/TranscriptionStepModel.h"
#include "desktop/text/Strings.h"
#include "support/LocalHttpServer.h"
#include "support/OnboardingFixture.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

using namespace quilo;
using test::installModel;
using test::LocalHttpServer;
using test::ScriptedReply;
using Phase = TranscriptionStepModel::Phase;
using Stage = TranscriptionStepModel::Stage;
using Support = TranscriptionStepModel::AnalyzerSupport;

namespace {

// Takes the set by value, so the coroutine holds its own copy and a later change to the fixture's
// codes does not reach an answer already under way.
QCoro::Task<QSet<QString>> answer(QSet<QString> codes) { co_return codes; }

// The key under which the gated runtime lists a waiting load; it has to match the runtime's own
// form, or the waits in these tests would run to their limit.
QString keyOf(const WhisperVariant& v) { return QStringLiteral("whisper:") + v.id; }

// The step over a local model hub and a runtime whose loads the test releases.
class TranscriptionStepTest : public test::OnboardingFixture {
protected:
    // The base fixture goes first because the lines after it use its preferences and settings. The
    // hub address is stored before a step exists, so no download can go elsewhere. The checksum
    // hook reads sha1 at each call, which lets a test change the expected hash after setup.
    void SetUp() override
    {
        OnboardingFixture::SetUp();
        prefs.setValue(WhisperModelManager::hubURLPreferenceKey, hub.url(QStringLiteral("/hub/")));
        WhisperModelManager::setExpectedSHA1ForTesting([this](const WhisperVariant&) { return sha1; });
        onboarding = std::make_unique<OnboardingModel>(&context(), OnboardingModel::englishOnlyRule(*engineSettings));
        onboarding->setStep(OnboardingStep::transcription);
    }
    // The step goes first, since it refers to the onboarding model and the settings. The hook is
    // static and captures this fixture, so it is cleared before the fixture is destroyed;
    // otherwise a later test would call into a dead object.
    void TearDown() override
    {
        step.reset();
        WhisperModelManager::setExpectedSHA1ForTesting({});
        OnboardingFixture::TearDown();
    }

    // Tests set the fixture's fields before calling this, because appear, run to its end here,
    // already settles the analyzer's support and may change the engine.
    std::unique_ptr<TranscriptionStepModel> make()
    {
        // The functions read the fixture's fields when called instead of copying them now. The
        // memory test is a strict comparison, so 15,000,000,000 bytes is the smallest amount that
        // counts as enough.
        TranscriptionStepServices services{*engineSettings,
                                           runtime,
                                           prefs,
                                           [this] { return language; },
                                           [this] { return analyzerExists; },
                                           [this] { return answer(analyzerCodes); },
                                           [this] { return memory > 14'999'999'999ULL; }};
        auto made = std::make_unique<TranscriptionStepModel>(*onboarding, std::move(services));
        test::runTask(made->appear());
        return made;
    }

    // Queues one reply and sets the expected hash to that of its body, so the download passes the
    // checksum. The caller's reply contributes settings such as the chunk size; its body is
    // replaced.
    void serveModel(ScriptedReply reply = {})
    {
        reply.body = QByteArray(64 * 1024, 'm');
        sha1 = QString::fromLatin1(QCryptographicHash::hash(reply.body, QCryptographicHash::Sha1).toHex());
        hub.enqueue(reply);
    }
    // Releases every load of the key now waiting (the engine settings' own preparation included).
    void finishLoads(const WhisperVariant& v, TranscriptionResult<void> outcome = {})
    {
        while (gated.hasPendingLoad(keyOf(v))) gated.finishLoad(keyOf(v), outcome);
    }
    // Gives false after ten seconds, which the ASSERT around the call turns into a failure instead
    // of a hang.
    bool settle(const std::function<bool()>& done) { return test::waitUntil(done, std::chrono::seconds(10)); }

    LocalHttpServer hub;
    QString sha1;
    // Together with analyzerCodes this decides the analyzer's support: it must exist and also name
    // at least one language.
    bool analyzerExists = false;
    QSet<QString> analyzerCodes;
    std::unique_ptr<OnboardingModel> onboarding;
    std::unique_ptr<TranscriptionStepModel> step;
    // Collects the log for the whole test, so messages from a step that has already been destroyed
    // can still be found.
    LogCapture logs;
};

}  // namespace

TEST_F(TranscriptionStepTest, DownloadsTheChosenModelThenVerifiesItBeforeMovingOn)
{
    step = make();
    EXPECT_EQ(step->analyzerSupport(), Support::unavailable);
    step->continueFromEngineStage();
    // The engine stage only leads on to the model stage; nothing is downloaded or loaded by this
    // first Continue.
    ASSERT_EQ(step->stage(), Stage::model);
    step->selectVariant(WhisperVariant::smallEnglish());
    EXPECT_EQ(prefs.stringValue(TranscriptionSettingsKeys::whisperModel), QStringLiteral("whisper-small.en"))
        << "stored at once";
    EXPECT_STREQ(step->modelStagePrimaryKey(), "onboarding_download_model");

    // Sent in chunks of 4096 bytes, the 65,536-byte body takes sixteen, so the download passes
    // through partial states instead of arriving in one piece.
    serveModel({.chunkSize = 4096});
    step->continueFromModelStage();
    EXPECT_EQ(step->phase(), Phase::downloading);
    EXPECT_TRUE(step->isDownloading(WhisperVariant::smallEnglish()));
    EXPECT_FALSE(step->modelStagePrimaryEnabled());
    EXPECT_FALSE(step->modelCardsEnabled());
    // Ignored without an error: while a download runs, the engine settings keep the variant being
    // fetched.
    step->selectVariant(WhisperVariant::small());
    EXPECT_EQ(engineSettings->whisperVariant(), WhisperVariant::smallEnglish()) << "no other model while downloading";

    // The end of a download returns the step to idle and does not advance it. The same button now
    // reads Continue, and pressing it again starts the verification.
    ASSERT_TRUE(settle([&] { return step->phase() == Phase::idle; }));
    EXPECT_TRUE(step->isDownloaded(WhisperVariant::smallEnglish()));
    EXPECT_FALSE(step->downloadingVariant());
    EXPECT_STREQ(step->modelStagePrimaryKey(), "onboarding_continue");
    EXPECT_EQ(hub.requests().size(), 1);
    EXPECT_EQ(hub.lastRequest().path, "/hub/ggml-small.en.bin");

    step->continueFromModelStage();
    EXPECT_EQ(step->phase(), Phase::verifying);
    EXPECT_FALSE(step->engineStagePrimaryEnabled());
    // The load is requested in the background, so the test waits for it to be pending; releasing
    // loads any earlier would find none.
    ASSERT_TRUE(settle([&] { return gated.hasPendingLoad(keyOf(WhisperVariant::smallEnglish())); }));
    EXPECT_EQ(onboarding->step(), OnboardingStep::transcription) << "not before the engine has loaded";
    finishLoads(WhisperVariant::smallEnglish());
    ASSERT_TRUE(settle([&] { return onboarding->step() != OnboardingStep::transcription; }));
    EXPECT_EQ(onboarding->step(), OnboardingStep::aiEngine) << "an English-only model passes over the language step";
    EXPECT_EQ(step->phase(), Phase::idle);
    EXPECT_EQ(prefs.stringValue(TranscriptionSettingsKeys::engine), std::nullopt)
        << "Whisper was never changed, so never written";
}

// Back to the engine stage and Continue again shows the running download; it is never started twice.
TEST_F(TranscriptionStepTest, ARunningDownloadIsKeptAcrossTheStagesAndNeverStartedTwice)
{
    step = make();
    step->continueFromEngineStage();
    // The reply stops after 1024 of its 65,536 bytes, which keeps the download running for as long
    // as the test needs.
    serveModel({.stallAfter = 1024});
    step->continueFromModelStage();
    // Waits until the request has really reached the server, so that the count of 1 below has a
    // firm starting point.
    ASSERT_TRUE(settle([&] { return hub.requests().size() == 1; }));

    step->backFromModelStage();
    EXPECT_EQ(step->stage(), Stage::engine);
    // The engine stage stays usable during a download, unlike during a verification, so the user
    // can look back and return.
    EXPECT_TRUE(step->engineStagePrimaryEnabled());
    step->continueFromEngineStage();
    EXPECT_EQ(step->stage(), Stage::model);
    EXPECT_EQ(step->phase(), Phase::downloading) << "the download is still shown";
    EXPECT_TRUE(step->isDownloading(WhisperVariant::small()));
    EXPECT_FALSE(step->modelStagePrimaryEnabled());
    step->continueFromModelStage();
    // Gives a second request time to arrive; without the pause the count could be read too early
    // to notice one.
    test::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(hub.requests().size(), 1);
    EXPECT_EQ(step->phase(), Phase::downloading);
    // The repeated Continue is stopped in the step itself and does not get as far as a refusal by
    // the download manager.
    EXPECT_FALSE(logs.contains(QStringLiteral("alreadyDownloading")));

    // Leaving the step cancels it quietly.
    step.reset();
    // Either message will do, since the cancellation may be reported from two places and the step
    // is already gone.
    ASSERT_TRUE(settle([&] {
        return logs.contains(QStringLiteral("Onboarding model download cancelled by user: whisper-small"))
            || logs.contains(QStringLiteral("Model download cancelled"));
    }));
    // The partial file must not pass for a finished model, or a later Continue would go straight
    // to loading it.
    EXPECT_FALSE(WhisperModelManager::isDownloaded(WhisperVariant::small().modelVariantName));
}

TEST_F(TranscriptionStepTest, AFailedDownloadSaysSoAndCanBeRetried)
{
    step = make();
    step->continueFromEngineStage();
    // A 404 is an answer from a server that was reached, so the message has to name the status and
    // not blame the network.
    hub.enqueue(ScriptedReply::json(404, "{}"));
    step->continueFromModelStage();
    ASSERT_TRUE(settle([&] { return step->phase() == Phase::failed; }));
    // The server has no such file: no word about the connection either.
    EXPECT_EQ(step->failureMessage(), uiTextArg("model_download_server_refused", {QStringLiteral("404")}));
    EXPECT_FALSE(step->failureMessage().contains(QStringLiteral("connection"))) << step->failureMessage().toStdString();
    EXPECT_TRUE(logs.contains(QStringLiteral("Onboarding model download failed: whisper-small - httpStatus(404)")));
    // After a failure the button offers the download again and is enabled, so retrying needs no
    // other action.
    EXPECT_STREQ(step->modelStagePrimaryKey(), "onboarding_download_model");
    EXPECT_TRUE(step->modelStagePrimaryEnabled());

    // The card chosen is the one already active, so clearing the failure does not depend on the
    // variant changing.
    step->selectVariant(WhisperVariant::small());
    EXPECT_EQ(step->phase(), Phase::idle) << "choosing a card clears the message";

    // A whole file that is not the published model: no word about the connection.
    serveModel();
    // Has to follow serveModel, which has just stored the matching hash. The file then arrives
    // whole but fails the checksum.
    sha1 = QString(40, QLatin1Char('0'));
    step->continueFromModelStage();
    ASSERT_TRUE(settle([&] { return step->phase() == Phase::failed; }));
    EXPECT_EQ(step->failureMessage(), uiText("model_download_checksum_failed"));
    EXPECT_TRUE(step->failureMessage().contains(QStringLiteral("did not match")))
        << step->failureMessage().toStdString();
    EXPECT_TRUE(step->failureMessage().contains(QStringLiteral("removed"))) << step->failureMessage().toStdString();
    EXPECT_FALSE(step->failureMessage().contains(QStringLiteral("connection"))) << step->failureMessage().toStdString();
    EXPECT_FALSE(step->isDownloaded(WhisperVariant::small()));

    step->selectVariant(WhisperVariant::small());
    // Queues a fresh reply and also puts the matching hash back in place of the wrong one.
    serveModel();
    step->continueFromModelStage();
    ASSERT_TRUE(settle([&] { return step->phase() == Phase::idle; }));
    EXPECT_TRUE(step->isDownloaded(WhisperVariant::small()));
}

// A verification that ends after the user moved on neither advances nor fails the step.
TEST_F(TranscriptionStepTest, ALateVerificationIsDropped)
{
    // moveOn takes the unique_ptr by reference, so a case may destroy the step and leave it null;
    // the loop tests for that before it uses the step.
    struct Case {
        const char* label;
        std::function<void(std::unique_ptr<TranscriptionStepModel>&)> moveOn;
        TranscriptionResult<void> outcome;
    };
    const Case cases[] = {
        {"another model, success",
         [](std::unique_ptr<TranscriptionStepModel>& step) { step->selectVariant(WhisperVariant::smallEnglish()); },
         {}},
        {"another model, failure",
         [](std::unique_ptr<TranscriptionStepModel>& step) { step->selectVariant(WhisperVariant::smallEnglish()); },
         std::unexpected(TranscriptionError(EngineError::transcriptionFailed(QStringLiteral("broken"))))},
        {"the analyzer",
         [](std::unique_ptr<TranscriptionStepModel>& step) { step->selectEngine(TranscriptionEngine::appleSpeech); },
         {}},
        {"left the step (Back)",
         [](std::unique_ptr<TranscriptionStepModel>& step) {
             // Two steps back: from the model stage to the engine stage, and from there to the
             // accessibility step. Destroying the step afterwards leaves the load running without
             // an owner to report to.
             step->backFromModelStage();
             step->backFromEngineStage();
             step.reset();
         },
         {}},
    };
    // With the file in place, Continue in the model stage goes straight to verification and no
    // server reply is needed.
    installModel(WhisperVariant::small());
    // Makes the analyzer available; otherwise the case that selects it would change nothing and
    // the verification would rightly stay current.
    analyzerExists = true;
    analyzerCodes = {QStringLiteral("en")};
    for (const Case& c : cases) {
        // The cases share the onboarding model and the settings, so each round sets the step,
        // engine and variant again before it builds a new step.
        onboarding->setStep(OnboardingStep::transcription);
        engineSettings->setEngine(TranscriptionEngine::whisper);
        engineSettings->setWhisperVariant(WhisperVariant::small());
        // Releases what is already waiting for this key, such as a preparation begun by the
        // settings, before the verification is started.
        finishLoads(WhisperVariant::small());
        step = make();
        step->continueFromEngineStage();
        step->continueFromModelStage();
        ASSERT_EQ(step->phase(), Phase::verifying) << c.label;
        ASSERT_TRUE(settle([&] { return gated.hasPendingLoad(keyOf(WhisperVariant::small())); })) << c.label;

        c.moveOn(step);
        // The phase returns to idle at the moment of moving on, before the old load has ended.
        if (step) {
            EXPECT_EQ(step->phase(), Phase::idle) << c.label << ": no longer shown as verifying";
        }
        // Only now does the abandoned load end, with success or failure as the case demands.
        finishLoads(WhisperVariant::small(), c.outcome);
        // Leaves time for a wrong reaction to the late result before the state is checked.
        test::waitUntil([] { return false; }, std::chrono::milliseconds(100));
        // Chosen by the start of the label, so the word "left" in the last case matters: reword it
        // and the expected step changes.
        const OnboardingStep expected =
            std::string(c.label).starts_with("left") ? OnboardingStep::accessibility : OnboardingStep::transcription;
        EXPECT_EQ(onboarding->step(), expected) << c.label;
        EXPECT_FALSE(onboarding->completed().contains(OnboardingStep::transcription)) << c.label;
        if (step) {
            EXPECT_EQ(step->phase(), Phase::idle) << c.label;
        }
        step.reset();
        // Two cases selected small.en, which may have left a load of it waiting; it is released
        // here so that it does not carry over into the next round.
        finishLoads(WhisperVariant::smallEnglish());
    }
}

TEST_F(TranscriptionStepTest, AFailedVerificationNamesTheEngineItStartedWith)
{
    installModel(WhisperVariant::small());
    step = make();
    step->continueFromEngineStage();
    step->continueFromModelStage();
    // finishLoads affects only loads already waiting, so the failure can be delivered only once
    // the load is pending.
    ASSERT_TRUE(settle([&] { return gated.hasPendingLoad(keyOf(WhisperVariant::small())); }));
    finishLoads(WhisperVariant::small(),
                std::unexpected(TranscriptionError(EngineError::transcriptionFailed(QStringLiteral("broken")))));
    ASSERT_TRUE(settle([&] { return step->phase() == Phase::failed; }));
    EXPECT_EQ(step->failureMessage(), uiText("onboarding_transcription_verify_failed_whisper"));
    EXPECT_EQ(onboarding->step(), OnboardingStep::transcription);

    // Continue in the engine stage clears it; a retry that loads moves on.
    step->backFromModelStage();
    step->continueFromEngineStage();
    EXPECT_EQ(step->phase(), Phase::idle);
    step->continueFromModelStage();
    // The retry asks for a new load instead of reusing the failed result. Once it succeeds, the
    // multilingual model leads to the language step, not past it.
    ASSERT_TRUE(settle([&] { return gated.hasPendingLoad(keyOf(WhisperVariant::small())); }));
    finishLoads(WhisperVariant::small());
    ASSERT_TRUE(settle([&] { return onboarding->step() == OnboardingStep::language; }));
}

TEST_F(TranscriptionStepTest, TheAnalyzerIsOfferedOnlyWhenTheSystemHasOneWithLanguages)
{
    struct Case {
        const char* label;
        bool exists;
        QSet<QString> codes;
        Support support;
    };
    // Existence alone is not enough: an analyzer without languages counts as unsupported, and a
    // single code makes it available.
    const Case cases[] = {
        {"no analyzer (Linux)", false, {}, Support::unavailable},
        {"no language", true, {}, Support::unsupportedLocale},
        {"any language", true, {QStringLiteral("ja")}, Support::available},
    };
    for (const Case& c : cases) {
        // Set before make, so that appear meets a stored analyzer choice. When the analyzer is
        // unusable, the engine has to fall back to Whisper there.
        engineSettings->setEngine(TranscriptionEngine::appleSpeech);
        analyzerExists = c.exists;
        analyzerCodes = c.codes;
        step = make();
        EXPECT_EQ(step->analyzerSupport(), c.support) << c.label;
        const bool usable = c.support == Support::available;
        EXPECT_EQ(engineSettings->engine(), usable ? TranscriptionEngine::appleSpeech : TranscriptionEngine::whisper)
            << c.label;
        // Goes to Whisper and back, so the second half checks selectEngine itself: an unusable
        // analyzer is refused and Whisper stays.
        step->selectEngine(TranscriptionEngine::whisper);
        step->selectEngine(TranscriptionEngine::appleSpeech);
        EXPECT_EQ(engineSettings->engine(), usable ? TranscriptionEngine::appleSpeech : TranscriptionEngine::whisper)
            << c.label;
        step.reset();
    }
}

TEST_F(TranscriptionStepTest, HighMemoryModelsAreLockedOnSmallerMachines)
{
    // The two sides of the limit, one byte apart: the first locks the model and the second does
    // not.
    for (const std::uint64_t bytes : {14'999'999'999ULL, 15'000'000'000ULL}) {
        memory = bytes;
        step = make();
        const bool locked = bytes < 15'000'000'000ULL;
        EXPECT_EQ(step->isLocked(WhisperVariant::largeTurbo()), locked);
        EXPECT_FALSE(step->isLocked(WhisperVariant::small()));
        // Selecting a locked model is ignored, so the settings and the active card keep the
        // previous variant.
        step->selectVariant(WhisperVariant::largeTurbo());
        EXPECT_EQ(engineSettings->whisperVariant() == WhisperVariant::largeTurbo(), !locked);
        EXPECT_EQ(step->isActive(WhisperVariant::largeTurbo()), !locked);
        // Back to small, so that the next round cannot find the large model active from this one.
        engineSettings->setWhisperVariant(WhisperVariant::small());
        step.reset();
    }
}
