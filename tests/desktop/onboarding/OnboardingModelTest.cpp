/*
 * Walks the onboarding wizard through its seven steps and checks where it goes, what it marks as
 * completed and what it stores. The model asks a rule built on the engine settings whether the
 * language step applies, and the tests change those settings between moves to show that the answer
 * is taken afresh. Finishing happens on the last step, either by advancing or by skipping the AI
 * engine, and writes to the stored record when the model has a context. A null context is allowed
 * and means nothing is kept.
 */
#include "core/Log.h"
#include "desktop/ai/AISettings.h"
#include "desktop/model/AppSettings.h"
#include "desktop/onboarding/OnboardingModel.h"
#include "support/AIFixture.h"
#include "support/OnboardingFixture.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace quilo;
using S = OnboardingStep;

namespace {

class OnboardingModelTest : public test::OnboardingFixture {
protected:
    // ctx may be null for tests that need no storage. The rule is built on the fixture's engine
    // settings, so a later change to them alters the answers of a model already made.
    std::unique_ptr<OnboardingModel> make(ModelContext* ctx)
    {
        return std::make_unique<OnboardingModel>(ctx, OnboardingModel::englishOnlyRule(*engineSettings));
    }
    // Sets both values, because the variant stays set while another engine is chosen. The rule has
    // to look at the engine too, not just at the variant.
    void choose(TranscriptionEngine engine, const WhisperVariant& variant)
    {
        engineSettings->setWhisperVariant(variant);
        engineSettings->setEngine(engine);
    }
    // Supplies the AI settings and the preferences behind them, so a test can check both the
    // vendor in memory and the stored key.
    test::AISettingsFixture ai;
};

}  // namespace

TEST_F(OnboardingModelTest, StepsHaveTheirPositions)
{
    // ASSERT, since the loop below indexes the list up to 6. Raw values equal positions from 0 to
    // 6, and a number outside that range gives an empty optional.
    ASSERT_EQ(OnboardingSteps::all().size(), 7);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(OnboardingSteps::rawValue(OnboardingSteps::all().at(i)), i);
    EXPECT_EQ(OnboardingSteps::fromRawValue(6), S::aiEngine);
    EXPECT_FALSE(OnboardingSteps::fromRawValue(7));
    EXPECT_FALSE(OnboardingSteps::fromRawValue(-1));
}

// The language step is passed over, both ways, only for an English-only Whisper model.
TEST_F(OnboardingModelTest, LanguageStepIsPassedOverOnlyForAnEnglishOnlyWhisperModel)
{
    struct Case {
        const char* label;
        TranscriptionEngine engine;
        WhisperVariant variant;
        bool skips;
    };
    // The last case keeps small.en while the analyzer is the engine: the variant alone must not
    // hide the language step.
    const Case cases[] = {
        {"whisper small.en", TranscriptionEngine::whisper, WhisperVariant::smallEnglish(), true},
        {"whisper medium.en", TranscriptionEngine::whisper, WhisperVariant::mediumEnglish(), true},
        {"whisper multilingual", TranscriptionEngine::whisper, WhisperVariant::small(), false},
        {"analyzer with an English-only variant kept", TranscriptionEngine::appleSpeech, WhisperVariant::smallEnglish(),
         false},
    };
    // A single model answers for all the cases, so a rule read once at construction would fail as
    // soon as the expected answer changes.
    auto model = make(nullptr);
    for (const Case& c : cases) {
        choose(c.engine, c.variant);
        EXPECT_EQ(model->skipsLanguageStep(), c.skips) << c.label;
        EXPECT_EQ(model->nextStep(S::transcription), c.skips ? S::aiEngine : S::language) << c.label;
        EXPECT_EQ(model->previousStep(S::aiEngine), c.skips ? S::transcription : S::language) << c.label;
        // Standing on the language step itself, the neighbours are the same whether or not the
        // step would be passed over, so a user who is already there can leave in both directions.
        EXPECT_EQ(model->previousStep(S::language), S::transcription) << c.label;
        EXPECT_EQ(model->nextStep(S::language), S::aiEngine) << c.label;
    }
    // Every other neighbour is the next or previous position.
    for (S s : {S::welcome, S::howItWorks, S::microphone, S::accessibility}) {
        // Relies on the enum's number being its position, as the first test establishes. None of
        // these four steps touches the language step, so the rule plays no part.
        EXPECT_EQ(model->nextStep(s), OnboardingSteps::fromRawValue(int(s) + 1));
        EXPECT_EQ(model->previousStep(OnboardingSteps::fromRawValue(int(s) + 1).value()), s);
    }
    // Both ends give an empty result instead of wrapping round or repeating the step.
    EXPECT_FALSE(model->previousStep(S::welcome));
    EXPECT_FALSE(model->nextStep(S::aiEngine));
}

// The rule is read when the user moves, not when the wizard starts.
TEST_F(OnboardingModelTest, WalkingForwardAndBackFollowsTheChoiceMadeOnTheWay)
{
    choose(TranscriptionEngine::whisper, WhisperVariant::small());
    auto model = make(nullptr);
    QSignalSpy steps(model.get(), &OnboardingModel::stepChanged);
    // Filled from inside the signal handler, so it also proves that step() already holds the new
    // value when stepChanged is emitted.
    QList<S> seen;
    QObject::connect(model.get(), &OnboardingModel::stepChanged, [&] { seen << model->step(); });
    // Four moves lead from welcome over howItWorks, microphone and accessibility to transcription.
    for (int i = 0; i < 4; ++i) model->advance();
    EXPECT_EQ(model->step(), S::transcription);
    engineSettings->setWhisperVariant(WhisperVariant::smallEnglish());  // chosen on the transcription step
    model->advance();
    EXPECT_EQ(model->step(), S::aiEngine);
    model->goBack();
    EXPECT_EQ(model->step(), S::transcription);
    engineSettings->setWhisperVariant(WhisperVariant::small());
    model->advance();
    EXPECT_EQ(model->step(), S::language);
    model->goBack();
    model->advance();
    model->advance();
    // Ten moves, ten entries: each advance or goBack emitted the signal once, and the skipped
    // language step never appeared in between. aiEngine is missing from the completed set below
    // because it was reached but not passed.
    EXPECT_EQ(seen,
              (QList<S>{S::howItWorks, S::microphone, S::accessibility, S::transcription, S::aiEngine, S::transcription,
                        S::language, S::transcription, S::language, S::aiEngine}));
    // Each passed step once; going back removes nothing.
    EXPECT_EQ(model->completed(),
              (QSet<S>{S::welcome, S::howItWorks, S::microphone, S::accessibility, S::transcription, S::language}));
    EXPECT_FALSE(model->isFinished());

    // setStep jumps straight to a step, which lets the test try goBack at the very beginning.
    model->setStep(S::welcome);
    model->goBack();
    EXPECT_EQ(model->step(), S::welcome) << "nothing before the welcome step";
}

TEST_F(OnboardingModelTest, AdvancingOnTheLastStepFinishesAndStoresCompletion)
{
    auto model = make(&context());
    QSignalSpy finished(model.get(), &OnboardingModel::isFinishedChanged);
    // Jumping here completes nothing on the way; the advance that follows marks aiEngine, finishes
    // the wizard and leaves the step where it is.
    model->setStep(S::aiEngine);
    model->advance();
    EXPECT_EQ(model->step(), S::aiEngine);
    EXPECT_TRUE(model->isFinished());
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(model->completed().contains(S::aiEngine));
    EXPECT_EQ(storedValue("onboarding_completed"), QStringLiteral("1"));
}

TEST_F(OnboardingModelTest, SkippingTheEngineClearsTheVendorOnlyOnTheEngineStep)
{
    auto settings = ai.makeSettings();
    settings->setVendor(LLMVendor::openAI);
    auto model = make(&context());

    // On these steps skipAI has to be a complete no-op: no move, no vendor change, no finish, and,
    // as checked after the loop, nothing completed and no record.
    for (S s : {S::welcome, S::transcription, S::language}) {
        model->setStep(s);
        model->skipAI(*settings);
        EXPECT_EQ(model->step(), s);
        EXPECT_EQ(settings->vendor(), LLMVendor::openAI) << "not even the vendor changes";
        EXPECT_FALSE(model->isFinished());
    }
    EXPECT_TRUE(model->completed().isEmpty());
    EXPECT_EQ(storedValue("onboarding_completed"), QString()) << "no record written yet";

    model->setStep(S::aiEngine);
    model->skipAI(*settings);
    // Skipping on the engine step does two things: it clears the vendor, in memory and in the
    // preferences, and then finishes the wizard as advance does.
    EXPECT_EQ(settings->vendor(), std::nullopt);
    EXPECT_FALSE(ai.preferences.value(QString::fromLatin1(AISettings::kVendorKey)).isValid())
        << "the stored choice is gone";
    EXPECT_TRUE(model->isFinished());
    EXPECT_EQ(model->completed(), QSet<S>{S::aiEngine});
    EXPECT_EQ(storedValue("onboarding_completed"), QStringLiteral("1"));
}

TEST_F(OnboardingModelTest, WithoutAContextFinishingStoresNothing)
{
    LogCapture logs;
    auto model = make(nullptr);
    model->setStep(S::aiEngine);
    model->advance();
    EXPECT_TRUE(model->isFinished());
    EXPECT_EQ(storedValue("count(*)"), QStringLiteral("0"));
    // A missing context is an accepted way to run, so it is not reported as a failed save.
    EXPECT_TRUE(logs.messages(LogCategory::app).isEmpty());
}

TEST_F(OnboardingModelTest, RestartReturnsAFinishedModelToTheWelcomeStep)
{
    auto model = make(&context());
    // restart acts only on a finished model. The first call, on the welcome step, could not show a
    // wrong jump; the second, one step further on, can.
    model->restart();
    EXPECT_EQ(model->step(), S::welcome) << "an unfinished model is left alone";
    model->advance();
    model->restart();
    EXPECT_EQ(model->step(), S::howItWorks);

    model->setStep(S::aiEngine);
    model->advance();
    ASSERT_TRUE(model->isFinished());
    // Created after the first finish, so it counts two changes: restart turning the flag off and
    // the second finish turning it on again.
    QSignalSpy finished(model.get(), &OnboardingModel::isFinishedChanged);
    model->restart();
    EXPECT_EQ(model->step(), S::welcome);
    EXPECT_TRUE(model->completed().isEmpty());
    EXPECT_FALSE(model->isFinished());
    // restart keeps the context, so finishing a second time can still be stored.
    EXPECT_EQ(model->modelContext(), &context());
    model->setStep(S::aiEngine);
    model->advance();
    EXPECT_TRUE(model->isFinished());
    EXPECT_EQ(finished.count(), 2) << "finishing again is seen";
}

TEST_F(OnboardingModelTest, AFailedSaveIsLoggedAndTheWizardStillFinishes)
{
    LogCapture logs;
    // Puts a row in place first. The trigger stops updates only, so without a row the completion
    // would be inserted and the save would not fail.
    AppSettings::resolve(context());
    rawExecute(QStringLiteral(
        "CREATE TRIGGER refuse BEFORE UPDATE ON app_settings BEGIN SELECT RAISE(ABORT, 'refused by test'); END"));
    auto model = make(&context());
    model->setStep(S::aiEngine);
    model->advance();
    EXPECT_TRUE(model->isFinished());
    // The refused update leaves the row's earlier value, while the model counts as finished: a
    // storage error must not hold the user in the wizard.
    EXPECT_EQ(storedValue("onboarding_completed"), QStringLiteral("0"));
    bool logged = false;
    for (const LogRecord& r : logs.records())
        logged |= r.category == QLatin1String("app") && r.level == LogLevel::error
            && r.message.startsWith(QStringLiteral("OnboardingModel.finish: failed to persist completion - "));
    EXPECT_TRUE(logged);
}
