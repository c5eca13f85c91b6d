/*
 * These tests drive the onboarding step in which the user picks and tests an AI engine. A fake
 * on-device model and a local HTTP server stand in for the real engines, so each test decides what
 * is available and what the vendor answers. The path runs from choosing a card, through
 * configuring a cloud vendor, to a connection test; only a successful test stores the vendor.
 * Tests answer asynchronously, so the code waits on the step's state and then checks the settings,
 * the stored preference and whether the wizard has finished.
 */
#include "core/Log.h"
#include "desktop/onboarding/EngineStepModel.h"
#include "desktop/onboarding/OnboardingModel.h"
#include "platform/ondevice/FakeOnDeviceLanguageModel.h"
#include "support/AIFixture.h"
#include "support/LocalHttpServer.h"
#include "support/OnboardingFixture.h"

#include <gtest/gtest.h>

using namespace quilo;
using test::LocalHttpServer;
using test::ScriptedReply;
using Pane = EngineStepModel::Pane;
using Stage = EngineStepModel::Stage;
using V = LLMVendor;

namespace {

// The smallest chat completion used here as a successful answer to a connection test.
const QByteArray kChatReply = R"({"choices":[{"message":{"content":"OK"}}]})";

// The engine step over vendor settings in memory and a vendor server on this machine.
class EngineStepTest : public test::OnboardingFixture {
protected:
    // Registers the fake on-device model before any model is built, and creates the settings
    // before the engine that refers to them. The custom vendor's fields point at the local server,
    // but no vendor is chosen, so a test can tell when the step stores one.
    void SetUp() override
    {
        OnboardingFixture::SetUp();
        platform::OnDeviceLanguageModel::setShared(&onDevice);
        onboarding = std::make_unique<OnboardingModel>(&context(), OnboardingModel::englishOnlyRule(*engineSettings));
        onboarding->setStep(OnboardingStep::aiEngine);
        settings = ai.makeSettings();
        engine = std::make_unique<AIEngine>(*settings);
        ai.setField(*settings, V::customOpenAI, "baseURL", vendorServer.url(QStringLiteral("/v1")));
        ai.setField(*settings, V::customOpenAI, "apiKey", QStringLiteral("sk-local"));
        ai.setField(*settings, V::customOpenAI, "model", QStringLiteral("local-model"));
    }
    // The step goes first because it was built from references to the engine and settings, and the
    // engine goes before its settings. The shared pointer is cleared because the fake it points to
    // dies with the fixture.
    void TearDown() override
    {
        step.reset();
        engine.reset();
        settings.reset();
        platform::OnDeviceLanguageModel::setShared(nullptr);
        OnboardingFixture::TearDown();
    }
    // Builds a step that has already appeared. Its availability callback captures the fixture and
    // reads the fake at each call, so later changes to the fake are visible, and the step must not
    // outlive the fixture.
    std::unique_ptr<EngineStepModel> make()
    {
        auto made = std::make_unique<EngineStepModel>(*onboarding, *settings, *engine,
                                                      [this] { return onDevice.availability(); });
        made->appear();
        return made;
    }
    bool settle(const std::function<bool()>& done) { return test::waitUntil(done, std::chrono::seconds(10)); }
    // Reads the preference store directly, bypassing AISettings. An invalid QVariant means that no
    // vendor was ever written.
    QVariant storedVendor() const { return ai.preferences.value(QString::fromLatin1(AISettings::kVendorKey)); }

    test::AISettingsFixture ai;
    platform::FakeOnDeviceLanguageModel onDevice;
    std::unique_ptr<AISettings> settings;
    std::unique_ptr<AIEngine> engine;
    std::unique_ptr<OnboardingModel> onboarding;
    std::unique_ptr<EngineStepModel> step;
    LocalHttpServer vendorServer;
    LogCapture logs;
};

}  // namespace

TEST_F(EngineStepTest, TheFirstCardFollowsTheSavedVendorAndTheOnDeviceModel)
{
    struct Case {
        const char* label;
        std::optional<LLMVendor> saved;
        bool onDeviceAvailable;
        Pane pane;
        LLMVendor cloudVendor;
        const char* note;
        const char* primary;
    };
    // A saved vendor decides the card even when its model is unavailable, as the last row shows;
    // availability decides only when nothing is saved. The cloud vendor falls back to anthropic
    // whenever the saved choice is not a cloud vendor.
    const Case cases[] = {
        {"nothing saved, on-device available", std::nullopt, true, Pane::onDevice, V::anthropic,
         "onboarding_ai_quality_apple", "onboarding_finish"},
        {"nothing saved, on-device unavailable", std::nullopt, false, Pane::cloud, V::anthropic, nullptr,
         "onboarding_continue"},
        {"openAI saved", V::openAI, false, Pane::cloud, V::openAI, nullptr, "onboarding_continue"},
        {"ollama saved", V::ollama, true, Pane::ollama, V::anthropic, "onboarding_ai_quality_ollama",
         "onboarding_continue"},
        {"on-device saved but unavailable", V::appleIntelligence, false, Pane::onDevice, V::anthropic, nullptr,
         "onboarding_finish"},
    };
    for (const Case& c : cases) {
        // Each row starts out unavailable and is made available only if it asks for it, before
        // make() reads the state, so nothing carries over from the previous row.
        onDevice.unavailability =
            platform::OnDeviceUnavailability{platform::OnDeviceUnavailability::Kind::modelNotReady, {}};
        settings->setVendor(c.saved);
        if (c.onDeviceAvailable) onDevice.unavailability.reset();
        step = make();
        EXPECT_EQ(step->pane(), c.pane) << c.label;
        EXPECT_EQ(step->cloudVendor(), c.cloudVendor) << c.label;
        EXPECT_EQ(step->onDeviceAvailable(), c.onDeviceAvailable) << c.label;
        // EXPECT_STREQ accepts null pointers: two nulls are equal, and null differs from any
        // string, even an empty one. A null note therefore means no note at all.
        EXPECT_STREQ(step->qualityNoteKey(), c.note) << c.label;
        EXPECT_STREQ(step->choicePrimaryKey(), c.primary) << c.label;
    }
    // The model becomes unavailable while its card is chosen: the choice moves to the cloud, and does not move back.
    onDevice.unavailability.reset();
    settings->setVendor(std::nullopt);
    step = make();
    // Changing the fake does nothing by itself; the step moves to the cloud card when it is told
    // to refresh.
    onDevice.unavailability = platform::OnDeviceUnavailability{platform::OnDeviceUnavailability::Kind::notEnabled, {}};
    step->refreshOnDeviceAvailability();
    EXPECT_EQ(step->pane(), Pane::cloud);
    EXPECT_FALSE(step->selectOnDevice()) << "unavailable: the caller explains why";
    onDevice.unavailability.reset();
    step->refreshOnDeviceAvailability();
    EXPECT_EQ(step->pane(), Pane::cloud);
}

TEST_F(EngineStepTest, ThePaneTestStoresTheVendorAndOpensFinish)
{
    step = make();
    step->selectPane(Pane::cloud);
    step->choosePrimary();
    ASSERT_EQ(step->stage(), Stage::configure);
    step->setCloudVendor(V::customOpenAI);
    EXPECT_FALSE(step->configurePrimaryEnabled()) << "nothing works yet";
    // Finishing before a test has succeeded is ignored, so the wizard stays open.
    step->finishFromConfigure();
    EXPECT_FALSE(onboarding->isFinished());

    // The reply is queued before the request goes out, so the server has its answer ready. This
    // 401 must surface as invalid credentials and leave the preference unset.
    vendorServer.enqueue(ScriptedReply::json(401, "{}"));
    step->testPane(V::customOpenAI);
    EXPECT_TRUE(step->isTesting());
    ASSERT_TRUE(settle([&] { return !step->isTesting(); }));
    EXPECT_EQ(step->testResult(), ConnectionTest::invalidCredentials());
    EXPECT_FALSE(storedVendor().isValid()) << "a failed test stores nothing";

    vendorServer.enqueue(ScriptedReply::json(200, kChatReply));
    step->testPane(V::customOpenAI);
    // Waits for the finish button to open, not just for the test to end, since that is what a
    // successful test must bring about.
    ASSERT_TRUE(settle([&] { return step->configurePrimaryEnabled(); }));
    EXPECT_EQ(step->testResult(), ConnectionTest::ok());
    EXPECT_EQ(storedVendor().toString(), QStringLiteral("customOpenAI"));
    EXPECT_FALSE(onboarding->isFinished()) << "the pane's test does not finish the wizard";
    // Shows that the key entered in SetUp really reached the server, as a bearer token.
    EXPECT_EQ(vendorServer.lastRequest().header("authorization"), "Bearer sk-local");

    step->finishFromConfigure();
    EXPECT_TRUE(onboarding->isFinished());
    EXPECT_EQ(storedValue("onboarding_completed"), QStringLiteral("1"));
}

// A test answered after the user moved on is cancelled and dropped: no vendor, no finish.
TEST_F(EngineStepTest, ALateConnectionTestIsDropped)
{
    struct Case {
        const char* label;
        std::function<void(EngineStepModel&)> moveOn;
        bool finishes;
    };
    const Case cases[] = {
        {"skip", [](EngineStepModel& s) { s.skipSetup(); }, true},
        {"back to the cards", [](EngineStepModel& s) { s.backFromConfigure(); }, false},
        {"another vendor", [](EngineStepModel& s) { s.setCloudVendor(V::openAI); }, false},
        {"another card", [](EngineStepModel& s) { s.selectPane(Pane::ollama); }, false},
        {"back to the previous step", [](EngineStepModel& s) { s.backFromChoice(); }, false},
    };
    for (const Case& c : cases) {
        // A fresh wizard for each row, because the skip row finishes the one it uses.
        onboarding = std::make_unique<OnboardingModel>(&context(), OnboardingModel::englishOnlyRule(*engineSettings));
        onboarding->setStep(OnboardingStep::aiEngine);
        settings->setVendor(std::nullopt);
        step = make();
        step->selectPane(Pane::cloud);
        step->choosePrimary();
        step->setCloudVendor(V::customOpenAI);
        // The queued answer is a success, so if the step accepted it late, the vendor would be
        // stored and the checks below would fail.
        vendorServer.enqueue(ScriptedReply::json(200, kChatReply));
        step->testPane(V::customOpenAI);
        c.moveOn(*step);  // before the answer can arrive
        EXPECT_FALSE(step->isTesting()) << c.label;
        // The condition is never true, so this waits the full 300 ms and gives a late answer time
        // to arrive and be handled.
        test::waitUntil([] { return false; }, std::chrono::milliseconds(300));
        EXPECT_EQ(settings->vendor(), std::nullopt) << c.label;
        EXPECT_FALSE(storedVendor().isValid()) << c.label;
        EXPECT_FALSE(step->testResult()) << c.label;
        // Only skipping ends the wizard; the other four ways of moving on leave it open.
        EXPECT_EQ(onboarding->isFinished(), c.finishes) << c.label;
        vendorServer.clearRequests();
    }
    EXPECT_TRUE(logs.messages(LogCategory::ai).contains(QStringLiteral("Onboarding: AI setup skipped")));
}

TEST_F(EngineStepTest, OnDeviceFinishTestsThenStoresAndFinishes)
{
    onDevice.unavailability =
        platform::OnDeviceUnavailability{platform::OnDeviceUnavailability::Kind::modelNotReady, {}};
    settings->setVendor(V::appleIntelligence);
    step = make();
    ASSERT_EQ(step->pane(), Pane::onDevice);
    // On this card the primary button starts the connection test at once, with no configure stage
    // in between. With the model not ready the test fails, and the wizard stays open with the
    // result showing.
    step->choosePrimary();
    ASSERT_TRUE(settle([&] { return !step->isTesting(); }));
    ASSERT_TRUE(step->testResult());
    EXPECT_FALSE(step->testResult()->isOk());
    EXPECT_FALSE(onboarding->isFinished());
    step->selectPane(Pane::cloud);
    EXPECT_FALSE(step->testResult()) << "another card clears the warning";

    onDevice.unavailability.reset();
    // Clearing the saved vendor means that the value checked below must come from the successful
    // test and not from the setup above.
    settings->setVendor(std::nullopt);
    ASSERT_TRUE(step->selectOnDevice());
    step->choosePrimary();
    // Finishing follows the test without another click, unlike the cloud path, where
    // finishFromConfigure() has to be called.
    ASSERT_TRUE(settle([&] { return onboarding->isFinished(); }));
    EXPECT_EQ(settings->vendor(), V::appleIntelligence);
    EXPECT_EQ(storedVendor().toString(), QStringLiteral("appleIntelligence"));
    EXPECT_FALSE(step->testResult()) << "no result row on success";
}
