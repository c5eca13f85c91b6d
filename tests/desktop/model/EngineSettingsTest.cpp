/*
 * Checks how the chosen engine and Whisper model are restored, changed, prepared and deleted.
 * Settings objects are built on fake preferences, on model files in a temporary home, and on a
 * runtime whose transcribers record their calls and can hold a load until the test finishes it. A
 * change is written to the preferences at once, while preparation runs asynchronously, so the
 * tests wait for a state before they look at the calls behind it. Selection, stored preference,
 * preparation state and log have to agree after each step.
 */
#include "core/Log.h"
#include "core/SystemProfile.h"
#include "desktop/model/EngineSettings.h"
#include "desktop/text/Strings.h"
#include "platform/prefs/FakePreferences.h"
#include "platform/speech/FakeSpeechAnalyzer.h"
#include "support/GatedTranscriber.h"
#include "support/TestSupport.h"
#include "transcription/AppleSpeechEngine.h"
#include "transcription/WhisperModelManager.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace quilo;
using State = EngineSettings::PreparationState;

namespace {

// Low enough that the large model is not allowed, which the recovery test relies on.
constexpr std::uint64_t kLowMemory = 8'000'000'000ULL;

// Makes a model count as installed without a real download: a placeholder model file and a
// completion marker in the variant's folder. The content does not matter because the fixture's
// transcribers never need a real model.
void install(const WhisperVariant& v)
{
    const QString folder = WhisperModelManager::modelFolder(v.modelVariantName);
    QDir().mkpath(folder);
    QFile file(folder + QLatin1Char('/') + v.fileName());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("model");
    // Opening for writing is enough to create the marker, which stays empty.
    QFile marker(folder + QStringLiteral("/.quilo-complete"));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
}

QStringList codes(const QList<SupportedLanguage>& languages)
{
    QStringList result;
    for (const SupportedLanguage& language : languages) result.append(language.code);
    return result;
}

// The form in which the fake transcribers name a model, both in their recorded calls and when a
// test asks for or finishes a pending load.
QString keyOf(const WhisperVariant& v) { return QStringLiteral("whisper:") + v.id; }

class EngineSettingsTest : public ::testing::Test {
protected:
    EngineSettingsTest()
    {
        SystemProfile::setMemoryProviderForTesting([] { return kLowMemory; });
    }
    // The provider is set through a static call and would outlast the fixture, so it is taken back
    // before other tests run in the same process.
    ~EngineSettingsTest() override { SystemProfile::setMemoryProviderForTesting({}); }

    std::unique_ptr<EngineSettings> make()
    {
        auto settings = std::make_unique<EngineSettings>(prefs, runtime, [this] { return language; });
        // Connected after construction, so states set while the object is being created are not
        // recorded. The lambda holds the raw address, which stays valid when the unique_ptr is
        // handed to the test, and the connection ends with the settings object.
        QObject::connect(settings.get(), &EngineSettings::preparationStateChanged,
                         [this, s = settings.get()] { states << s->preparationState(); });
        return settings;
    }
    // Returns false when five seconds pass without the condition coming true, so callers have to
    // assert the result.
    bool settle(const std::function<bool()>& done) { return test::waitUntil(done, std::chrono::seconds(5)); }

    // Members are built from top to bottom and destroyed in reverse. The home therefore outlasts
    // everything that uses its files, and gated has to stand before the runtime that is made from
    // it.
    test::ScopedXdgHome home;
    platform::FakePreferences prefs;
    test::GatedTranscribers gated;
    TranscriptionRuntime runtime = gated.makeRuntime();
    QString language = QStringLiteral("de");
    QList<State> states;
    LogCapture capture;
};

}  // namespace

TEST_F(EngineSettingsTest, CreationRecoversAnUninstalledSelectionOnlyWithAnAllowedModel)
{
    {
        auto settings = make();
        EXPECT_EQ(settings->engine(), TranscriptionEngine::whisper);
        EXPECT_EQ(settings->whisperVariant(), WhisperVariant::small());
        // Nothing is installed yet and only English is offered; the next test has the same model
        // installed and gets 100 codes from it.
        EXPECT_EQ(settings->languageAvailability().codes(), QSet<QString>{"en"});
        EXPECT_EQ(codes(settings->supportedLanguages()), QStringList{"en"});
        EXPECT_EQ(settings->preparationState(), State::idle());
        EXPECT_TRUE(prefs.keys().isEmpty()) << "creation writes nothing";
    }

    prefs.setValue(TranscriptionSettingsKeys::whisperModel, QStringLiteral("whisper-large-v3-turbo"));
    install(WhisperVariant::smallEnglish());
    {
        // The stored model is not installed but another allowed one is, so creation switches to
        // that one and also rewrites the preference.
        auto settings = make();
        EXPECT_EQ(settings->whisperVariant(), WhisperVariant::smallEnglish());
        EXPECT_EQ(prefs.stringValue(TranscriptionSettingsKeys::whisperModel), QStringLiteral("whisper-small.en"));
        EXPECT_TRUE(capture.messages(LogCategory::models)
                        .contains(QStringLiteral("Recovered unavailable stored Whisper selection "
                                                 "whisper-large-v3-turbo with installed fallback whisper-small.en")));
    }

    // Only the large model is installed, and this machine may not use it.
    WhisperModelManager::remove(WhisperVariant::smallEnglish().modelVariantName);
    install(WhisperVariant::largeTurbo());
    prefs.setValue(TranscriptionSettingsKeys::whisperModel, QStringLiteral("whisper-small"));
    auto settings = make();
    EXPECT_EQ(settings->whisperVariant(), WhisperVariant::small());
    EXPECT_EQ(prefs.stringValue(TranscriptionSettingsKeys::whisperModel), QStringLiteral("whisper-small"));
    // No file exists for the selected model, so preparation ends at the readiness check. The task
    // has finished when runTask returns, and the state can be read without waiting.
    test::runTask(settings->prepareIfNeeded());
    EXPECT_EQ(settings->preparationState(), State::failed(QStringLiteral("Whisper Small")));
    EXPECT_TRUE(
        capture.messages(LogCategory::recording)
            .contains(QStringLiteral("Engine preparation unavailable: Whisper Small failed its readiness check")));

    // Under the speech analyzer the stored model is left as it is.
    platform::FakeSpeechAnalyzer analyzer;
    AppleSpeechEngine speech(&analyzer);
    // The settings object is not handed the analyzer or the engine, so both are put in place as
    // shared instances before it is created.
    platform::SpeechAnalyzer::setShared(&analyzer);
    AppleSpeechEngine::setShared(&speech);
    prefs.setValue(TranscriptionSettingsKeys::engine, QStringLiteral("appleSpeech"));
    prefs.setValue(TranscriptionSettingsKeys::whisperModel, QStringLiteral("whisper-medium.en"));
    // The medium model is not installed either. With Whisper as the engine and an allowed model
    // present, such a selection would be replaced; here it is kept.
    auto underSpeech = make();
    EXPECT_EQ(underSpeech->engine(), TranscriptionEngine::appleSpeech);
    EXPECT_EQ(underSpeech->whisperVariant(), WhisperVariant::mediumEnglish());
    EXPECT_TRUE(underSpeech->isSelectedEngineReady());
    EXPECT_TRUE(underSpeech->supportsLanguageSelection());
    // A model change under the speech analyzer is stored and nothing else.
    const qint64 revision = underSpeech->preparationRevision();
    underSpeech->setWhisperVariant(WhisperVariant::small());
    EXPECT_EQ(prefs.stringValue(TranscriptionSettingsKeys::whisperModel), QStringLiteral("whisper-small"));
    // An unchanged revision shows that no new preparation was requested for a model that is not in
    // use.
    EXPECT_EQ(underSpeech->preparationRevision(), revision);
    // Both shared pointers refer to locals of this test and have to be cleared before those are
    // destroyed. The engine goes first because it was built on the analyzer.
    AppleSpeechEngine::setShared(nullptr);
    platform::SpeechAnalyzer::setShared(nullptr);
}

TEST_F(EngineSettingsTest, ChangesPersistAndOnlyTheNewestPreparationCounts)
{
    install(WhisperVariant::small());
    install(WhisperVariant::mediumEnglish());
    install(WhisperVariant::smallEnglish());
    // Without the gate, loads finish without a finishLoad call from the test.
    gated.gateLoads = false;
    auto settings = make();
    QSignalSpy engineSpy(settings.get(), &EngineSettings::engineChanged);
    // Choosing the engine already in use is no change: no signal, no new preparation, and no
    // preference written for a value that is still the default.
    settings->setEngine(TranscriptionEngine::whisper);
    EXPECT_EQ(engineSpy.count(), 0);
    EXPECT_EQ(settings->preparationRevision(), 0);
    EXPECT_FALSE(prefs.contains(TranscriptionSettingsKeys::engine));

    // Two quick changes: only the second one unloads and prepares.
    settings->setWhisperVariant(WhisperVariant::mediumEnglish());
    settings->setWhisperVariant(WhisperVariant::smallEnglish());
    EXPECT_EQ(prefs.stringValue(TranscriptionSettingsKeys::whisperModel), QStringLiteral("whisper-small.en"));
    ASSERT_TRUE(settle([&] { return settings->preparationState() == State::ready(QStringLiteral("Whisper Small")); }));
    // The name "Whisper Small" belongs to whisper-small as well as whisper-small.en, so the state
    // cannot tell which one was loaded; the keys can. No entry for the medium model means that its
    // request was dropped before it reached the runtime.
    EXPECT_EQ(gated.calls,
              (QStringList{"make " + keyOf(WhisperVariant::smallEnglish()),
                           "prepare " + keyOf(WhisperVariant::smallEnglish())}));
    EXPECT_EQ(settings->languageAvailability().codes(), QSet<QString>{"en"});
    EXPECT_FALSE(settings->supportsLanguageSelection());
    EXPECT_TRUE(capture.messages(LogCategory::recording)
                    .contains(QStringLiteral(
                        "Engine preparation started: Whisper Small, runtime=notLoaded, reason=active configuration")));

    // Already held: ready without asking the runtime to load.
    test::runTask(settings->prepareIfNeeded());
    EXPECT_EQ(gated.calls.size(), 2);
    EXPECT_EQ(settings->preparationState(), State::ready(QStringLiteral("Whisper Small")));

    // A stale load that fails does not overwrite the newer request's state.
    gated.gateLoads = true;
    settings->setWhisperVariant(WhisperVariant::small());
    // Waiting until the load is pending makes sure that the next change overtakes a load already
    // under way, not one that has yet to start.
    ASSERT_TRUE(settle([&] { return gated.hasPendingLoad(keyOf(WhisperVariant::small())); }));
    EXPECT_EQ(settings->preparationState(), State::loading(QStringLiteral("Whisper Small")));
    // Only states reported after the newer request matter for the check at the end of this step.
    states.clear();
    settings->setWhisperVariant(WhisperVariant::mediumEnglish());
    gated.finishLoad(keyOf(WhisperVariant::small()),
                     std::unexpected(TranscriptionError(
                         EngineError::engineUnavailable(QStringLiteral("Whisper"), QStringLiteral("broken")))));
    ASSERT_TRUE(settle([&] { return gated.hasPendingLoad(keyOf(WhisperVariant::mediumEnglish())); }));
    gated.finishLoad(keyOf(WhisperVariant::mediumEnglish()));
    ASSERT_TRUE(settle([&] { return settings->preparationState() == State::ready(QStringLiteral("Whisper Medium")); }));
    // Every recorded state is checked, not just the last: a short failed state from the stale load
    // would otherwise be hidden by the ready state that follows.
    for (const State& s : states) EXPECT_NE(s.kind, State::Kind::failed) << s.debugDescription().toStdString();

    // Translation and languages follow the model.
    EXPECT_FALSE(settings->translatesToEnglish(QStringLiteral("en")));
    settings->setWhisperVariant(WhisperVariant::small());
    // The load of this model is still held by the gate, so the languages have to follow the
    // selection before the model is ready.
    ASSERT_TRUE(settle([&] { return settings->languageAvailability().codes().size() == 100; }));
    // The answer depends on model and language together: the small model gives true for "en" and
    // false for "de", while the English-only model above gave false even for "en".
    EXPECT_TRUE(settings->translatesToEnglish(QStringLiteral("en")));
    EXPECT_FALSE(settings->translatesToEnglish(QStringLiteral("de")));
    const QStringList offered = codes(settings->supportedLanguages());
    EXPECT_EQ(offered.size(), 99);
    EXPECT_FALSE(offered.contains(QStringLiteral("jv"))) << "Whisper spells Javanese jw";
    EXPECT_TRUE(offered.contains(QStringLiteral("yue")));
    ASSERT_TRUE(settle([&] { return gated.hasPendingLoad(keyOf(WhisperVariant::small())); }));
    // Finished by hand because the gate is still on; otherwise the state would stay at loading.
    gated.finishLoad(keyOf(WhisperVariant::small()));
    ASSERT_TRUE(settle([&] { return settings->preparationState() == State::ready(QStringLiteral("Whisper Small")); }));
}

TEST_F(EngineSettingsTest, DeletingModelsFallsBackOrFails)
{
    install(WhisperVariant::small());
    install(WhisperVariant::mediumEnglish());
    gated.gateLoads = false;
    auto settings = make();

    test::runTask(settings->deleteModel(WhisperVariant::mediumEnglish()));
    // The manager knows a model by its variant name, ggml-medium.en, whereas preferences and log
    // use the id whisper-medium.en.
    EXPECT_FALSE(WhisperModelManager::isDownloaded(QStringLiteral("ggml-medium.en")));
    EXPECT_TRUE(capture.messages(LogCategory::models)
                    .contains(QStringLiteral("Deleted inactive Whisper model: whisper-medium.en")));
    EXPECT_EQ(settings->whisperVariant(), WhisperVariant::small());

    // The selected model, with another installed: the fallback takes over and is prepared.
    install(WhisperVariant::smallEnglish());
    // The selected model is loaded first, so that deleting it also has to unload it from the
    // runtime.
    test::runTask(settings->prepareIfNeeded());
    ASSERT_EQ(settings->preparationState(), State::ready(QStringLiteral("Whisper Small")));
    test::runTask(settings->deleteModel(WhisperVariant::small()));
    EXPECT_TRUE(gated.calls.contains("unload " + keyOf(WhisperVariant::small())));
    EXPECT_EQ(settings->whisperVariant(), WhisperVariant::smallEnglish());
    EXPECT_EQ(prefs.stringValue(TranscriptionSettingsKeys::whisperModel), QStringLiteral("whisper-small.en"));
    EXPECT_TRUE(
        capture.messages(LogCategory::models)
            .contains(QStringLiteral(
                "Deleted selected Whisper model whisper-small; selecting installed fallback whisper-small.en")));
    // The call is awaited before the state because both models are shown as "Whisper Small": the
    // ready state left over from the deleted model would satisfy the second wait too early.
    ASSERT_TRUE(settle([&] { return gated.calls.contains("prepare " + keyOf(WhisperVariant::smallEnglish())); }));
    ASSERT_TRUE(settle([&] { return settings->preparationState() == State::ready(QStringLiteral("Whisper Small")); }));

    // The last model: the selection stays and the state says it cannot be used.
    test::runTask(settings->deleteModel(WhisperVariant::smallEnglish()));
    EXPECT_EQ(settings->whisperVariant(), WhisperVariant::smallEnglish());
    EXPECT_EQ(prefs.stringValue(TranscriptionSettingsKeys::whisperModel), QStringLiteral("whisper-small.en"));
    EXPECT_EQ(settings->preparationState(), State::failed(QStringLiteral("Whisper Small")));
    EXPECT_TRUE(capture.messages(LogCategory::models)
                    .contains(QStringLiteral(
                        "Deleted selected Whisper model whisper-small.en; no installed fallback remains")));
}

TEST_F(EngineSettingsTest, TheSpeechAnalyzerHasATextOfItsOwn)
{
    // Makes sure that the comparisons below are made with a text that really exists.
    EXPECT_TRUE(hasUiText(QStringLiteral("onboarding_engine_apple_name")));
    auto settings = make();
    // There is no Whisper variant in this resolution, so the name has to come from the engine
    // alone.
    const TranscriptionEngineRouter::Resolution apple{TranscriptionEngine::appleSpeech, std::nullopt,
                                                      QStringLiteral("de"), true, false};
    EXPECT_EQ(settings->displayName(apple), uiText("onboarding_engine_apple_name"));
    settings->setEngine(TranscriptionEngine::appleSpeech);
    // The choice is stored even though this engine cannot run here; the failure shows in the
    // preparation state instead.
    EXPECT_EQ(prefs.stringValue(TranscriptionSettingsKeys::engine), QStringLiteral("appleSpeech"));
    EXPECT_FALSE(settings->isSelectedEngineReady()) << "no speech analyzer on this system";
    ASSERT_TRUE(settle([&] { return settings->preparationState().kind == State::Kind::failed; }));
    EXPECT_EQ(settings->preparationState(), State::failed(uiText("onboarding_engine_apple_name")));
    EXPECT_FALSE(settings->translatesToEnglish(QStringLiteral("en")));
}
