/*
 * Drives the dictation coordinator through whole cycles, from key press to stored row, with fakes
 * for audio, clipboard, sounds and window focus and a local HTTP server as the polishing vendor. A
 * test sets up the fakes, starts a recording, releases the key, answers the pending decode by its
 * key, and then reads what the fakes logged: panel and icon states, sounds, mute calls, pasted
 * text, rows and leftover files. The coordinator works asynchronously, so tests wait on its state
 * before checking, and use fixed waits where they must show that something does not happen. The
 * order matters throughout: the decode key has to be known before the release, and faults have to
 * be in place before the step they are meant to hit.
 */
#include "core/Log.h"
#include "desktop/ai/AIEngine.h"
#include "desktop/ai/AISettings.h"
#include "desktop/ai/KeychainStore.h"
#include "desktop/model/EngineSettings.h"
#include "desktop/model/ModelContainer.h"
#include "desktop/model/Note.h"
#include "desktop/model/Recording.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/pipeline/AppState.h"
#include "desktop/pipeline/ClipboardService.h"
#include "desktop/pipeline/SoundService.h"
#include "desktop/pipeline/SystemVolumeController.h"
#include "desktop/text/Strings.h"
#include "platform/audio/FakeAudioInput.h"
#include "platform/clipboard/FakeClipboard.h"
#include "platform/prefs/FakePreferences.h"
#include "platform/secrets/FakeSecretStore.h"
#include "platform/sounds/FakeSoundPlayer.h"
#include "platform/store/SqliteDatabase.h"
#include "support/AIFixture.h"
#include "support/CoordinatorRig.h"
#include "support/FileSizeLimit.h"
#include "support/GatedTranscriber.h"
#include "support/LocalHttpServer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <gtest/gtest.h>

using namespace quilo;
using namespace quilo::test;
using namespace std::chrono_literals;
using Status = AppState::RecordingStatus;
using Mode = AppState::RecordingMode;
using Panel = DictationPanelState;

namespace {

// The client part of the editor's window ids. The fixture's window is this value with 0x12 or-ed
// in, 0x600012, while clipboard requests are noted under the bare client value, so the two have to
// agree for a paste to count as taken by the target.
constexpr quint64 kEditorClient = 0x600000;
// The two levels must stay on opposite sides of what the coordinator treats as silence: -12 dB
// leads to a decode, -60 dB ends the dictation without one.
constexpr float kSpeechDb = -12.0f;
constexpr float kSilenceDb = -60.0f;

QString snd(SoundService::Sound s) { return SoundService::eventId(s); }

// The coordinator over the rig's fakes, the frontmost window an editor whose
// client takes the pasted text.
struct Fixture : CoordinatorRig {
    // The hooks are filled in before makeCoordinator receives the services. The fakes can still be
    // changed afterwards, which is how single tests inject their faults between construction and
    // the first start.
    Fixture()
    {
        // Speech is the default so that a test gets past the silence check unless it asks for
        // silence.
        audio.config.powerSequenceDb = {kSpeechDb};
        frontmost->current = platform::FrontmostApplication{QStringLiteral("Gedit"), QStringLiteral("Text Editor"), 42,
                                                            kEditorClient | 0x12, kEditorClient};
        // Plays the application that receives the paste chord: it notes a request under the
        // editor's client and then takes the offered text. With receiverPastes off, the chord
        // arrives but nobody asks for the offer, which is how the coordinator's "not pasted"
        // outcome is produced.
        injector->onChord = [this](platform::EditChord) {
            if (clipboard->currentOffer && receiverPastes) {
                clipboard->currentOffer->noteRequest(kEditorClient);
                pasted.append(clipboard->currentOffer->text());
            }
        };
        AppState::Services s = services();
        // Reads the field at the time of the call, so a test can set or reset the failure between
        // two starts of the same coordinator.
        s.readinessFailure = [this](const AppState::Resolution&) { return readinessFailure; };
        // The fixed waits in the tests are measured against this: 120 ms is inside one recovery
        // period, 400 ms is well past it.
        s.errorRecoveryDelay = 200ms;
        makeCoordinator(s);
    }
    ~Fixture()
    {
        // The coordinator goes before the fields its callbacks read.
        appState.reset();
        // Runs while the rig's members still exist, since base class members are destroyed only
        // after this body has ended.
        waitForBackgroundWork();
    }

    // Declare the server before the Fixture in a test: locals are destroyed in reverse order, so
    // the coordinator is then gone before the server it talks to.
    void useVendor(LocalHttpServer& server)
    {
        ASSERT_TRUE(test::useLocalOpenAIEndpoint(*aiSettings, *ai, server.url("/v1")));
    }

    // Starts and waits until the recording runs and has heard something.
    void startAndSpeak(Mode mode = Mode::dictation)
    {
        // Returns before the recording runs, so the status may be checked only after the
        // transition has ended.
        appState->startRecording(mode);
        ASSERT_TRUE(waitUntil([&] { return !appState->isTransitioning(); }));
        ASSERT_EQ(appState->recordingStatus(), Status::recording());
        player.finishAll();  // the start sound ends: muting may begin
        // A release before any level was heard would be treated as silence and would never reach
        // the transcriber, so the helper returns only once the peak has risen above zero.
        ASSERT_TRUE(waitUntil([&] { return recorder.peakAmplitude() > 0.0f; }));
    }

    // While a dictation holds a resolution, its cache key names the decode; otherwise the key
    // remembered by the last release is returned. Tests that stop the recording themselves read it
    // before the stop.
    QString decodeKey() const
    {
        return appState->activeResolution() ? appState->activeResolution()->cacheKey() : lastKey;
    }

    // Releases the key and lets the transcriber answer `transcript`.
    void releaseAndTranscribe(TranscriptionResult<QString> transcript)
    {
        // Taken before the stop, so that the key is still at hand if the resolution is given up
        // while the recording is being processed.
        lastKey = decodeKey();
        appState->stopRecording();
        // The second condition covers a stop that ends without a decode, as silence does. Waiting
        // for the decode alone would then run into the time limit.
        ASSERT_TRUE(waitUntil([&] { return transcribers.hasPendingDecode(lastKey) || !appState->isTransitioning(); }));
        // With no decode pending, the transcript is simply dropped and the helper works for the
        // silent case too.
        if (transcribers.hasPendingDecode(lastKey)) transcribers.finishDecode(lastKey, std::move(transcript));
        // Spans everything after the transcript, that is polishing over HTTP, pasting and saving,
        // so its limit is set to 15 seconds.
        ASSERT_TRUE(waitUntil([&] { return !appState->isTransitioning(); }, 15s));
    }

    // A fatal assertion inside a helper leaves only that helper, not the test. After a failed
    // start the release still runs, so the first reported failure is the one to look at.
    void dictate(const QString& transcript, Mode mode = Mode::dictation)
    {
        startAndSpeak(mode);
        releaseAndTranscribe(transcript);
    }

    // Fetches anew on every call. A list kept in a local is a snapshot and has to be assigned
    // again after the next dictation.
    QList<Recording> recordings() { return container->mainContext().fetch<Recording>().value(); }
    QList<Note> notes() { return container->mainContext().fetch<Note>().value(); }
    // Lists plain files only. An empty result means that the audio of the dictation has been
    // deleted.
    QStringList recordingFiles() const { return QDir(recordingsDir.path()).entryList(QDir::Files); }
    QStringList soundsPlayed() const { return player.playedIds(); }

    // Empty lets a start go ahead; a value makes the start fail with that error.
    std::optional<EngineError> readinessFailure;
    bool receiverPastes = true;
    QStringList pasted;
    // Fallback for decodeKey once no resolution is active.
    QString lastKey;
};

// Each rule made here is called 'rule', the name that the expected settings log below quotes, so
// changing it breaks that expectation.
Rule enabledRule(const QString& target, const QString& prompt)
{
    Rule rule = Rule::make(QStringLiteral("rule"), target, prompt);
    rule.isEnabled = true;
    return rule;
}

}  // namespace

TEST(AppState, DictationIsPolishedByTheMatchingRulePastedAndStored)
{
    LocalHttpServer server;
    Fixture f;
    f.useVendor(server);
    // A rule polishes even though the default skips; the target matches ignoring case.
    f.settings.sync(AppSettings::makeDefault(),
                    {enabledRule(QStringLiteral("gEdIt"), QStringLiteral("Make it formal"))});
    // The answer has blanks around it on purpose. It is trimmed to "Dear team, hello." for the
    // panel, the result and the row, and the paste then adds a single space after it.
    server.enqueue(ScriptedReply::json(200, R"({"choices":[{"message":{"content":"  Dear team, hello.\n"}}]})"));
    LogCapture logs;

    f.startAndSpeak();
    // Muting begins only after the start sound has ended, which startAndSpeak brings about; the
    // matching "end" must not be there until the release.
    EXPECT_EQ(f.volume.log, QStringList{"begin mute"});
    ASSERT_EQ(f.panel.states.size(), 1);
    EXPECT_EQ(f.panel.states[0], Panel::listening(false));
    // The panel pulls the level through this function instead of being sent values, so it has to
    // be set by the time listening is shown.
    ASSERT_TRUE(f.panel.levelProvider);
    EXPECT_GT(f.panel.levelProvider(), 0.0f);

    f.releaseAndTranscribe(QStringLiteral(" hey team hello "));

    EXPECT_EQ(f.pasted, QStringList{QStringLiteral("Dear team, hello. ")});
    // The vendor gets the transcript untrimmed, with its leading and trailing space. Only the
    // answer is trimmed.
    EXPECT_EQ(server.lastRequest().json().value("messages").toArray().at(1).toObject().value("content").toString(),
              QStringLiteral(" hey team hello "));
    // Compares the whole history, so a missing, repeated or extra panel state fails as well as a
    // wrong one.
    EXPECT_EQ(f.panel.states,
              (QList<Panel>{Panel::listening(false), Panel::transcribing(),
                            Panel::polishing(QStringLiteral(" hey team hello ")),
                            Panel::finished(ToastMode::copied(QStringLiteral("Dear team, hello.")))}));
    // The first idle was logged before the recording began, the last one marks its end.
    EXPECT_EQ(f.icon.states,
              (QList<StatusVisualState>{StatusVisualState::idle, StatusVisualState::recording,
                                        StatusVisualState::processing, StatusVisualState::idle}));
    EXPECT_EQ(f.volume.log, (QStringList{"begin mute", "end"}));
    EXPECT_EQ(f.appState->recordingStatus(), Status::idle());
    EXPECT_EQ(f.appState->lastResult(),
              (DictationResult{QStringLiteral("Dear team, hello."), QStringLiteral(" hey team hello "), true}));

    const auto rows = f.recordings();
    ASSERT_EQ(rows.size(), 1);
    // The row keeps the polished text without the space that was added for pasting.
    EXPECT_EQ(rows[0].content, QStringLiteral("Dear team, hello."));
    EXPECT_EQ(rows[0].contextApp, std::optional<QString>(QStringLiteral("Gedit")));
    EXPECT_EQ(rows[0].language, f.settings.currentLanguage());
    EXPECT_FALSE(rows[0].appliedRuleId.has_value());
    EXPECT_TRUE(f.notes().isEmpty());
    EXPECT_TRUE(f.recordingFiles().isEmpty());
    EXPECT_FALSE(f.appState->hasProcessingRecordingFile());

    // At this point only the start and release sounds have been played. The success sound follows
    // with a delay after the coordinator is idle again, so it needs its own wait.
    EXPECT_EQ(f.soundsPlayed(), (QStringList{snd(SoundService::Sound::tink), snd(SoundService::Sound::pop)}));
    ASSERT_TRUE(waitUntil([&] { return f.soundsPlayed().size() == 3; }));
    EXPECT_EQ(f.soundsPlayed().last(), snd(SoundService::Sound::glass));

    // Each line is looked up by itself, so the order of the log is not checked. The stop line
    // shows the application's display name, Text Editor, while the rule lookup below goes by its
    // id, Gedit.
    const QStringList lines = logs.messages(LogCategory::recording);
    for (const char* expected :
         {"startRecording: starting in dictation mode...", "startRecording: recording started successfully",
          "stopRecording: stopping...", "stopRecording: transcribing with whisper...",
          "stopRecording: DICTATION mode - app: Text Editor, prompt=Make it formal, skipPolishing=false",
          "handleResult: processing result", "handleResult: inserted into active input",
          "saveToHistory: saved recording", "handleResult: completed"})
        EXPECT_TRUE(lines.contains(QString::fromLatin1(expected))) << expected;
    // The prompt comes from the settings' lookup, which says which rule it used.
    EXPECT_EQ(logs.messages(LogCategory::settings).join(u'|').toStdString(),
              "getPromptForContext: checking 1 rules for Gedit|  MATCHED app rule: 'rule'");
}

TEST(AppState, PolishingDecisionAndFallbacks)
{
    // One row for each way the choice to polish can go. The reply field does double duty: it is
    // what the vendor answers, and its absence states that the vendor must not be contacted at
    // all.
    struct Case {
        const char* name;
        bool configure;
        bool skipDefault;
        QString defaultPrompt;
        bool rule;
        std::optional<ScriptedReply> reply;
        QString pasted;
        bool wasPolished;
    } cases[] = {
        {"default prompt skipped by the setting", true, true, "Fix it", false, std::nullopt, "raw words ", false},
        {"default prompt polishes when not skipped", true, false, "Fix it", false,
         ScriptedReply::json(200, R"({"choices":[{"message":{"content":"Fixed words."}}]})"), "Fixed words. ", true},
        {"empty prompt never polishes", true, false, "", false, std::nullopt, "raw words ", false},
        {"no engine configured, even with a rule", false, false, "Fix it", true, std::nullopt, "raw words ", false},
        {"blank answer keeps the transcript", true, false, "Fix it", false,
         ScriptedReply::json(200, R"({"choices":[{"message":{"content":"  \n "}}]})"), "raw words ", false},
        {"vendor failure keeps the transcript", true, true, "Fix it", true, ScriptedReply::json(500, R"({"error":{}})"),
         "raw words ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalHttpServer server;
        Fixture f;
        // Left out for the row without an engine, so its server exists but is unknown to the
        // coordinator.
        if (c.configure) f.useVendor(server);
        AppSettings settings = AppSettings::makeDefault();
        settings.skipPolishingForDefault = c.skipDefault;
        settings.defaultPrompt = c.defaultPrompt;
        f.settings.sync(settings, c.rule ? QList<Rule>{enabledRule("gedit", "Rule prompt")} : QList<Rule>{});
        // A handler gives the same answer to each request, so the outcome does not depend on how
        // many times the client tries after the 500.
        if (c.reply) server.setHandler([reply = *c.reply](const RecordedRequest&) { return reply; });
        f.dictate(QStringLiteral("raw words"));
        EXPECT_EQ(f.pasted, QStringList{c.pasted});
        ASSERT_TRUE(f.appState->lastResult().has_value());
        EXPECT_EQ(f.appState->lastResult()->wasPolished, c.wasPolished);
        EXPECT_EQ(f.appState->lastResult()->transcription, QStringLiteral("raw words"));
        // With a reply given, has_value() is true and the request list must not be empty; with
        // nullopt it must be empty. This catches a needless call that the pasted text alone would
        // not show.
        EXPECT_EQ(server.requests().isEmpty(), !c.reply.has_value());
        EXPECT_EQ(f.recordings().size(), 1);
    }
}

TEST(AppState, AnApplicationWithoutIdUsesTheDefaultPromptAndStoresNoContext)
{
    Fixture f;
    // No id, no name and zero for process, window and client, as when the frontmost application
    // cannot be told.
    f.frontmost->current = platform::FrontmostApplication{QString(), QString(), 0, 0, 0};
    f.settings.sync(AppSettings::makeDefault(), {enabledRule("gedit", "Rule prompt")});
    LogCapture logs;
    f.dictate(QStringLiteral("plain"));
    const auto rows = f.recordings();
    ASSERT_EQ(rows.size(), 1);
    // The missing id is stored as no value, not as an empty string.
    EXPECT_FALSE(rows[0].contextApp.has_value());
    // The paste still goes ahead: the target is the same at the release and at the paste, even
    // though it is unidentified.
    EXPECT_EQ(f.pasted, QStringList{QStringLiteral("plain ")});
    EXPECT_EQ(logs.messages(LogCategory::settings).join(u'|').toStdString(),
              "getPromptForContext: checking 1 rules for nil|  NO MATCH - using default prompt");
    // The default skips polishing.
    EXPECT_TRUE(logs.messages(LogCategory::recording).contains(QStringLiteral("polish: skipped (emptyPrompt=false)")));
}

TEST(AppState, NoteIsStoredNotPastedAndReusesAnEqualNote)
{
    Fixture f;
    LogCapture logs;
    f.startAndSpeak(Mode::note);
    // The flag in the listening state tells a note from a dictation; the icon has a state of its
    // own for the same purpose.
    EXPECT_EQ(f.panel.states.first(), Panel::listening(true));
    EXPECT_TRUE(f.icon.states.contains(StatusVisualState::recordingNote));
    f.releaseAndTranscribe(QStringLiteral("buy milk"));

    // A note goes to the store instead of the window, so neither text nor a paste chord may have
    // been sent, although an editor is in front.
    EXPECT_TRUE(f.pasted.isEmpty());
    EXPECT_TRUE(f.injector->chords.isEmpty());
    EXPECT_EQ(f.panel.states.last(), Panel::finished(ToastMode::noteSaved(QStringLiteral("buy milk"))));
    ASSERT_EQ(f.notes().size(), 1);
    // The hash of the content is what lets the second, equal note be recognised.
    EXPECT_EQ(f.notes()[0].contentHash, Note::hash(QStringLiteral("buy milk")));
    ASSERT_EQ(f.recordings().size(), 1);
    EXPECT_FALSE(f.recordings()[0].contextApp.has_value());
    // Lets the delayed success sound of the first note come before the second one starts.
    ASSERT_TRUE(waitUntil([&] { return f.soundsPlayed().contains(snd(SoundService::Sound::glass)); }));

    // The same words again: the recording is stored a second time, giving two rows, while the note
    // is reused and stays at one. The panel reports a saved note in both cases.
    f.dictate(QStringLiteral("buy milk"), Mode::note);
    EXPECT_EQ(f.notes().size(), 1);
    EXPECT_EQ(f.recordings().size(), 2);
    EXPECT_EQ(f.panel.states.last(), Panel::finished(ToastMode::noteSaved(QStringLiteral("buy milk"))));
    EXPECT_TRUE(logs.contains(QStringLiteral("handleNoteResult: deduped to existing note ")
                              + f.notes()[0].id.toString(QUuid::WithoutBraces)));
}

TEST(AppState, ANoteThatCannotBeSavedEndsOnTheErrorRoadAndLeavesNothingBehind)
{
    Fixture f;
    // The trigger refuses only notes whose content is 'poison'. Recordings and other notes can
    // still be written, so the test hits the note's insert and nothing else in the store.
    ASSERT_TRUE(f.container->mainContext().database().execute(
        QStringLiteral("CREATE TRIGGER refuse_note BEFORE INSERT ON note WHEN NEW.content = 'poison' "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END")));

    f.dictate(QStringLiteral("poison"), Mode::note);
    // What was not kept, and why (a refusal of no known cause: the general words).
    const QString message = uiText("panel_note_not_saved") + QLatin1Char(' ') + uiText("store_write_other");
    EXPECT_EQ(f.appState->recordingStatus(), Status::error(message));
    EXPECT_EQ(f.panel.states.last(), Panel::showMessage(message, true));
    EXPECT_EQ(f.icon.states.last(), StatusVisualState::error);
    EXPECT_EQ(f.soundsPlayed().last(), snd(SoundService::Sound::basso));
    // The refused insert must not stay pending in the context, or the next save would try it again
    // and fail with it.
    EXPECT_FALSE(f.container->mainContext().hasChanges());
    EXPECT_TRUE(f.recordingFiles().isEmpty());
    // Long enough for both the 200 ms recovery and a delayed success sound, so the absence of that
    // sound means something.
    QTest::qWait(400);
    EXPECT_FALSE(f.soundsPlayed().contains(snd(SoundService::Sound::glass)));
    EXPECT_EQ(f.appState->recordingStatus(), Status::idle());  // recovered

    // The next dictation's row is stored, and only it.
    f.dictate(QStringLiteral("next one"));
    auto rows = f.recordings();
    // Exactly one row: the failed note has not left its recording behind to be saved along with
    // this one.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].content, QStringLiteral("next one"));
    EXPECT_TRUE(f.notes().isEmpty());

    // Someone else left a change unsaved that cannot be saved: the dictation's row still is.
    Note leftover = Note::make(QStringLiteral("poison"));
    // Inserted but not saved, so the context already holds a change that the trigger will refuse
    // when the dictation is stored.
    f.container->mainContext().insert(leftover);
    f.dictate(QStringLiteral("after the leftover"));
    rows = f.recordings();
    // Two rows now, "next one" and this one. The refused leftover is gone from the context without
    // taking the recording with it.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[1].content, QStringLiteral("after the leftover"));
    EXPECT_FALSE(f.container->mainContext().hasChanges());

    // Without a store the note cannot be kept either.
    f.appState->setModelContainer(nullptr);
    f.dictate(QStringLiteral("no store"), Mode::note);
    EXPECT_EQ(f.appState->recordingStatus(), Status::error(message));
}

TEST(AppState, SilenceAndEmptyTranscriptsSayDidntCatchThat)
{
    // Two roads to the same message: audio that stays silent, and audible speech for which the
    // engine returns only white space.
    for (const bool silent : {true, false}) {
        SCOPED_TRACE(silent ? "silence" : "blank transcript");
        Fixture f;
        if (silent) f.audio.config.powerSequenceDb = {kSilenceDb};
        f.appState->startRecording(Mode::dictation);
        ASSERT_TRUE(waitUntil([&] { return !f.appState->isTransitioning(); }));
        // Written out because startAndSpeak waits for sound. At least two meter updates show that
        // the level has really been measured before the release.
        ASSERT_TRUE(waitUntil([&] { return f.audio.meterUpdates() > 1; }));
        // In the silent pass no decode is pending, so the text is not used and the helper only
        // waits for the end.
        f.releaseAndTranscribe(QStringLiteral("  \n\t "));

        EXPECT_EQ(f.panel.states.last(), Panel::showMessage(uiText("panel_didnt_catch_that"), false));
        EXPECT_EQ(f.appState->recordingStatus(), Status::idle());
        EXPECT_TRUE(f.recordings().isEmpty());
        EXPECT_TRUE(f.pasted.isEmpty());
        EXPECT_TRUE(f.recordingFiles().isEmpty());
        // Silence never reaches the engine.
        EXPECT_EQ(f.transcribers.calls.filter(QStringLiteral("transcribe")).isEmpty(), silent);
        // The success sound would come late, so the list is compared only after the wait: start
        // and release sounds, nothing more, and no error sound either.
        QTest::qWait(400);
        EXPECT_EQ(f.soundsPlayed(), (QStringList{snd(SoundService::Sound::tink), snd(SoundService::Sound::pop)}));
    }
}

TEST(AppState, EngineNotReadyShowsItsMessageAndRecovers)
{
    Fixture f;
    f.readinessFailure = EngineError::modelNotDownloaded(QStringLiteral("tiny"));
    f.appState->startRecording(Mode::dictation);
    ASSERT_TRUE(waitUntil([&] { return !f.appState->isTransitioning(); }));
    const QString message = uiText("error_model_not_downloaded");
    EXPECT_EQ(f.appState->recordingStatus(), Status::error(message));
    EXPECT_EQ(f.appState->lastError(), message);
    EXPECT_EQ(f.panel.states, QList<Panel>{Panel::showMessage(message, true)});
    EXPECT_EQ(f.soundsPlayed(), QStringList{snd(SoundService::Sound::basso)});
    // The engine is checked before the recorder is opened and before the volume is touched, so a
    // failed start leaves nothing to undo. The start sound is missing for the same reason.
    EXPECT_TRUE(f.audio.recorderPaths().isEmpty());
    EXPECT_TRUE(f.volume.log.isEmpty());
    // A release during the failed start is dropped.
    f.appState->stopRecording();
    EXPECT_EQ(f.appState->recordingStatus(), Status::error(message));

    // The error leaves by itself after the recovery delay of 200 ms, without a further key press.
    ASSERT_TRUE(waitUntil([&] { return f.appState->recordingStatus() == Status::idle(); }));
    EXPECT_EQ(f.appState->lastError(), message);  // kept after the recovery
    EXPECT_EQ(f.icon.states.last(), StatusVisualState::idle);
}

TEST(AppState, AStartDuringAnErrorClearsItAndASecondErrorRestartsTheRecovery)
{
    Fixture f;
    f.readinessFailure = EngineError::needsNewerOS(QStringLiteral("26.0"));
    f.appState->startRecording(Mode::dictation);
    ASSERT_TRUE(waitUntil([&] { return f.appState->recordingStatus().isError(); }));
    // The first recovery is due at 200 ms. The second error comes at about 120 ms, which moves the
    // recovery to about 320 ms, so the check after another 120 ms, at about 240 ms, must still see
    // the error. If the first timer were left running, the status would already be idle.
    QTest::qWait(120);
    f.appState->startRecording(Mode::dictation);  // clears, then fails again
    ASSERT_TRUE(waitUntil([&] { return !f.appState->isTransitioning(); }));
    EXPECT_TRUE(f.appState->recordingStatus().isError());
    QTest::qWait(120);  // past the first recovery's time, not the second's
    EXPECT_TRUE(f.appState->recordingStatus().isError());

    f.readinessFailure.reset();
    f.appState->startRecording(Mode::dictation);
    // Cleared by the call itself, before the new start has had time to succeed or fail.
    EXPECT_EQ(f.appState->lastError(), QString());
    ASSERT_TRUE(waitUntil([&] { return !f.appState->isTransitioning(); }));
    EXPECT_EQ(f.appState->recordingStatus(), Status::recording());
}

TEST(AppState, RecorderFailuresTakeTheirOwnMessages)
{
    struct Case {
        const char* name;
        // Applied after the fixture is built but before the start, which is when the fake's
        // configuration takes effect.
        std::function<void(platform::FakeAudioInput&)> setup;
        const char* key;
    } cases[] = {
        {"no microphone", [](auto& in) { in.config.hasDevice = false; }, "error_mic_unavailable"},
        {"permission refused",
         [](auto& in) {
             in.config.status = platform::MicrophoneAuthorization::denied;
             // Needed beside the denied status, so that asking for permission ends in a refusal
             // too.
             in.config.grantOnRequest = false;
         },
         "error_mic_permission_denied"},
        {"recorder fails", [](auto& in) { in.config.recordFails = true; }, "error_transcription_failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.setup(f.audio);
        f.appState->startRecording(Mode::dictation);
        ASSERT_TRUE(waitUntil([&] { return !f.appState->isTransitioning(); }));
        EXPECT_EQ(f.appState->recordingStatus(), Status::error(uiText(c.key)));
        // The error sound alone: the start sound is not played for a recording that never ran.
        EXPECT_EQ(f.soundsPlayed(), QStringList{snd(SoundService::Sound::basso)});
        EXPECT_TRUE(f.volume.log.isEmpty());
        EXPECT_EQ(f.icon.states.last(), StatusVisualState::error);
    }
}

TEST(AppState, TranscriptionFailureShowsTheMappedMessageAndDeletesTheFile)
{
    Fixture f;
    f.startAndSpeak();
    // The failure takes the same road as a transcript through releaseAndTranscribe, only as the
    // error side of the result.
    f.releaseAndTranscribe(std::unexpected(TranscriptionError(EngineError::transcriptionFailed("decoder"))));
    EXPECT_EQ(f.appState->recordingStatus(), Status::error(uiText("error_transcription_failed")));
    EXPECT_EQ(f.soundsPlayed().last(), snd(SoundService::Sound::basso));
    EXPECT_TRUE(f.recordingFiles().isEmpty());
    EXPECT_TRUE(f.recordings().isEmpty());
    // Muting must be undone on the failure road as well, or the user's sound would stay off.
    EXPECT_EQ(f.volume.log, (QStringList{"begin mute", "end"}));
}

TEST(AppState, AStopDuringTheStartIsReplayedOnceTheRecordingRuns)
{
    Fixture f;
    LogCapture logs;
    QList<Status> seen;
    // Collects each status as it changes. The recording is so short here that a check from outside
    // could miss it.
    QObject::connect(f.appState.get(), &AppState::recordingStatusChanged,
                     [&] { seen.append(f.appState->recordingStatus()); });
    f.appState->startRecording(Mode::dictation);
    // The start goes on after the call returns. This gap is where the early release below falls.
    EXPECT_TRUE(f.appState->isStarting());
    f.appState->stopRecording();  // released while the start still resolves the engine
    EXPECT_TRUE(logs.contains(QStringLiteral("stopRecording: start in flight, deferring stop")));
    // Waits for an idle that was reported as a change, since the coordinator was also idle before
    // the recording began.
    ASSERT_TRUE(waitUntil([&] { return seen.contains(Status::idle()) && !f.appState->isTransitioning(); }));
    EXPECT_TRUE(logs.contains(QStringLiteral("startRecording: replaying stop requested during start")));
    // Stopped at once, before anything was heard: treated as silence.
    EXPECT_EQ(seen, (QList<Status>{Status::recording(), Status::processing(), Status::idle()}));
    // The recorder was opened once: the early release does not cancel the start, it is carried out
    // after it.
    EXPECT_EQ(f.audio.recorderPaths().size(), 1);
    EXPECT_TRUE(f.recordingFiles().isEmpty());
}

TEST(AppState, KeyPressesDuringProcessingAreIgnored)
{
    Fixture f;
    LogCapture logs;
    f.startAndSpeak();
    // Read while the recording still runs, as the stop below may end the active resolution.
    const QString key = f.decodeKey();
    f.appState->stopRecording();
    ASSERT_TRUE(waitUntil([&] { return f.transcribers.hasPendingDecode(key); }));
    // A different mode is chosen so that a start that slips through would also show in
    // currentRecordingMode, not just in the number of recordings.
    f.appState->startRecording(Mode::note);
    f.appState->stopRecording();
    EXPECT_EQ(f.audio.recorderPaths().size(), 1);
    EXPECT_EQ(f.appState->currentRecordingMode(), Mode::dictation);
    EXPECT_TRUE(logs.contains(QStringLiteral("startRecording: not idle, current status: processing")));
    // The dictation in progress still ends normally after the ignored presses.
    f.transcribers.finishDecode(key, QStringLiteral("first"));
    ASSERT_TRUE(waitUntil([&] { return !f.appState->isTransitioning(); }));
    EXPECT_EQ(f.pasted, QStringList{QStringLiteral("first ")});
}

TEST(AppState, APasteNobodyAskedForIsNotShownAsSuccess)
{
    Fixture f;
    f.receiverPastes = false;
    // Stands for what the user had copied before. It has to come back after the paste attempt,
    // even though nobody took the offered text.
    const auto userContent = platform::ClipboardSnapshot{{{{{QStringLiteral("UTF8_STRING"), QByteArray("mine")}}}}};
    f.clipboard->content = userContent;
    f.dictate(QStringLiteral("lost words"));
    EXPECT_EQ(f.panel.states.last(), Panel::finished(ToastMode::notPasted(QStringLiteral("lost words"))));
    EXPECT_EQ(f.clipboard->content, userContent);
    EXPECT_EQ(f.appState->recordingStatus(), Status::idle());
    // The words are kept in the history, so a paste that failed does not lose them.
    ASSERT_EQ(f.recordings().size(), 1);
    QTest::qWait(400);
    EXPECT_FALSE(f.soundsPlayed().contains(snd(SoundService::Sound::glass)));
}

// A full disk, or a file size limit (ulimit -f) the library cannot grow past:
// the text reaches the application, its history row cannot be saved, and the
// panel says so, and why, rather than only the log.
TEST(AppState, APastedTextWhoseHistoryRowCannotBeSavedSaysSoAndWhy)
{
    // Longer than a page, so that its row needs pages the store may not add.
    const QString longText = QStringLiteral("word ").repeated(1000).trimmed();
    // Each fault names the text key of the reason that the panel must give, so the two causes have
    // to be told apart and not merged into one general message.
    struct Fault {
        const char* name;
        bool sizeLimit;  // otherwise the store may add no page (SQLite's "database or disk is full")
        const char* reasonKey;
    };
    for (const Fault& fault :
         {Fault{"full disk", false, "store_write_no_space"}, Fault{"file size limit", true, "store_write_size_limit"}})
        for (const bool pastes : {true, false}) {
            SCOPED_TRACE(std::string(fault.name) + (pastes ? ", pasted" : ", not pasted"));
            Fixture f;
            f.receiverPastes = pastes;
            auto& db = f.container->mainContext().database();
            // Setting the maximum to the present count lets existing pages be rewritten but no new
            // one be added. The long text needs new pages, so its insert fails.
            const qint64 pages = db.queryInt64(QStringLiteral("PRAGMA page_count")).value();
            if (!fault.sizeLimit) {
                ASSERT_TRUE(db.execute(QStringLiteral("PRAGMA max_page_count = %1").arg(pages)));
            }
            // The limit from the paste on: the recording before it is written whole.
            std::optional<ScopedFileSizeLimit> limit;
            // The fixture's own receiver is kept and called from the wrapper, then put back for
            // the second dictation.
            const auto paste = f.injector->onChord;
            f.injector->onChord = [&](platform::EditChord chord) {
                // Set once, on the first chord. The audio file is complete by then and the history
                // row is still to be written, so the limit hits only the save.
                if (fault.sizeLimit && !limit) limit.emplace(16);
                paste(chord);
            };
            LogCapture logs;

            // The text has 4999 characters, 1000 times five less the trimmed last space; the paste
            // adds one space again.
            f.dictate(longText);
            // Lifted before anything is checked, so that the limit cannot affect later writes by
            // the test itself.
            limit.reset();
            EXPECT_EQ(f.pasted, pastes ? QStringList{longText + QLatin1Char(' ')} : QStringList{});
            const QString why = uiText(fault.reasonKey);
            // The toast keeps its basic kind, copied or not pasted, and the reason is added to it.
            // Both facts have to reach the user.
            const ToastMode expected =
                (pastes ? ToastMode::copied(longText) : ToastMode::notPasted(longText)).notKept(why);
            EXPECT_EQ(f.panel.states.last(), Panel::finished(expected));
            EXPECT_TRUE(f.recordings().isEmpty());
            EXPECT_TRUE(logs.contains(QStringLiteral("saveToHistory: failed to save - ")))
                << "and the log keeps the reason";
            EXPECT_EQ(f.appState->recordingStatus(), Status::idle()) << "the text itself arrived: no error";
            // A row left pending would be saved with the next dictation, and the count of one
            // further down would be wrong.
            EXPECT_FALSE(f.container->mainContext().hasChanges());

            // Room again: the next dictation is kept and says nothing more.
            f.injector->onChord = paste;
            // Raises the page limit again; in the size limit case, where it was never lowered,
            // this changes nothing that matters here.
            ASSERT_TRUE(db.execute(QStringLiteral("PRAGMA max_page_count = 1000000")));
            f.dictate(QStringLiteral("short"));
            EXPECT_EQ(f.panel.states.last(),
                      Panel::finished(pastes ? ToastMode::copied(QStringLiteral("short"))
                                             : ToastMode::notPasted(QStringLiteral("short"))));
            EXPECT_EQ(f.recordings().size(), 1);
        }

    // Without a library nothing is kept either.
    Fixture f;
    f.appState->setModelContainer(nullptr);
    f.dictate(QStringLiteral("no library"));
    EXPECT_EQ(f.pasted, QStringList{QStringLiteral("no library ")});
    EXPECT_EQ(f.panel.states.last(),
              Panel::finished(ToastMode::copied(QStringLiteral("no library")).notKept(uiText("store_write_other"))));
}

TEST(AppState, QuittingWhileRecordingDeletesTheRecordingAndUnmutes)
{
    Fixture f;
    f.startAndSpeak();
    // Confirms that there is a file to delete; without it the empty list after quitting would
    // prove nothing.
    ASSERT_EQ(f.recordingFiles().size(), 1);
    ASSERT_TRUE(f.appState->volumeMuteSessionID().has_value());
    // Runs the shutdown to its end, so the checks that follow need no waiting.
    runTask(f.appState->prepareForTermination());
    EXPECT_TRUE(f.recordingFiles().isEmpty());
    EXPECT_FALSE(f.appState->volumeMuteSessionID().has_value());
    EXPECT_EQ(f.volume.log, (QStringList{"begin mute", "end"}));
    EXPECT_FALSE(f.appState->activeResolution().has_value());
}

TEST(AppState, ADictationCancelledByQuittingHasNoFurtherEffects)
{
    Fixture f;
    f.startAndSpeak();
    const QString key = f.decodeKey();
    f.appState->stopRecording();
    ASSERT_TRUE(waitUntil([&] { return f.transcribers.hasPendingDecode(key); }));
    // From the release on, the audio file belongs to the processing step, and quitting has to
    // delete it there as well.
    ASSERT_TRUE(f.appState->hasProcessingRecordingFile());
    runTask(f.appState->prepareForTermination());
    EXPECT_FALSE(f.appState->hasProcessingRecordingFile());
    EXPECT_TRUE(f.recordingFiles().isEmpty());
    // Counted after the shutdown, so that only effects of the late answer would change the
    // numbers.
    const auto panelBefore = f.panel.states.size();
    const auto soundsBefore = f.soundsPlayed().size();

    // The fake still holds the decode after the quit, as an engine would that cannot stop at once.
    // Its answer must be discarded: no offer, paste, row, sound or panel state.
    f.transcribers.finishDecode(key, QStringLiteral("too late"));
    ASSERT_TRUE(waitUntil([&] { return !f.appState->isTransitioning(); }));
    QTest::qWait(400);
    EXPECT_TRUE(f.pasted.isEmpty());
    EXPECT_TRUE(f.clipboard->offers.isEmpty());
    EXPECT_EQ(f.panel.states.size(), panelBefore);
    EXPECT_EQ(f.soundsPlayed().size(), soundsBefore);
    EXPECT_TRUE(f.recordings().isEmpty());
}

TEST(AppState, ARecordingWhoseKeyIsUpStopsEvenWithoutARelease)
{
    Fixture f;
    bool held = true;
    // The probe reports whether the key is down. It reads the local by reference, so changing that
    // variable is enough to lift the key.
    f.appState->setDictationKeyProbe([&]() -> std::optional<bool> { return held; });
    f.startAndSpeak();
    // Gives the coordinator time to ask the probe while the key is held; a wrong stop would show
    // in the status.
    QTest::qWait(600);
    EXPECT_EQ(f.appState->recordingStatus(), Status::recording());  // still held: keeps recording

    held = false;  // the release was lost
    // Read before the wait below lets the coordinator run on, while the recording's resolution is
    // still active.
    const QString key = f.decodeKey();
    // The test never calls stopRecording here. A pending decode therefore shows that the
    // coordinator ended the recording by itself.
    ASSERT_TRUE(waitUntil([&] { return f.transcribers.hasPendingDecode(key); }));
    EXPECT_EQ(f.audio.recorderPaths().size(), 1);
    EXPECT_EQ(f.volume.log, (QStringList{"begin mute", "end"}));
    f.transcribers.finishDecode(key, QStringLiteral("words"));
    ASSERT_TRUE(waitUntil([&] { return !f.appState->isTransitioning(); }));
    EXPECT_EQ(f.pasted, QStringList{QStringLiteral("words ")});
}

TEST(AppState, ContextDetectorReportsTheFrontmostApplication)
{
    platform::FakeFrontmostApplicationProvider provider;
    ContextDetector detector(provider);
    EXPECT_EQ(detector.detect(), ContextDetector::Context{});
    // Only the id and the display name go into the context; process, window and client numbers are
    // left out of it.
    provider.current =
        platform::FrontmostApplication{QStringLiteral("Firefox"), QStringLiteral("Firefox Web Browser"), 7, 1, 0};
    EXPECT_EQ(detector.detect(),
              (ContextDetector::Context{QStringLiteral("Firefox"), QStringLiteral("Firefox Web Browser")}));
    // Back to nothing: the detector asks the provider each time and does not hold on to the last
    // application.
    provider.current = platform::FrontmostApplication{};
    EXPECT_EQ(detector.detect(), ContextDetector::Context{});
}

TEST(AppState, TextIsPastedOnlyIntoTheWindowTheDictationWasMeantFor)
{
    Fixture f;
    f.startAndSpeak();
    const QString key = f.decodeKey();
    f.appState->stopRecording();
    ASSERT_TRUE(waitUntil([&] { return f.transcribers.hasPendingDecode(key); }));
    // While the words are transcribed the user turns to another window.
    f.frontmost->activate(platform::FrontmostApplication{QStringLiteral("Firefox"), QStringLiteral("Firefox"), 77,
                                                         0x800000 | 0x5, 0x800000});
    f.transcribers.finishDecode(key, QStringLiteral("for the editor"));
    ASSERT_TRUE(waitUntil([&] { return !f.appState->isTransitioning(); }));

    // Neither a chord nor an offer: the target is compared before the clipboard is touched, so the
    // user's clipboard is left as it was.
    EXPECT_TRUE(f.injector->chords.isEmpty());
    EXPECT_TRUE(f.clipboard->offers.isEmpty());
    EXPECT_EQ(f.panel.states.last(), Panel::finished(ToastMode::notPasted(QStringLiteral("for the editor"))));
    const auto rows = f.recordings();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].content, QStringLiteral("for the editor"));
    // The context is the application the words were meant for, not the one in front when they
    // arrived.
    EXPECT_EQ(rows[0].contextApp, std::optional<QString>(QStringLiteral("Gedit")));
    EXPECT_EQ(f.appState->recordingStatus(), Status::idle());
    QTest::qWait(400);
    EXPECT_FALSE(f.soundsPlayed().contains(snd(SoundService::Sound::glass)));

    // Back in the same window, the next dictation is pasted as usual.
    f.frontmost->activate(platform::FrontmostApplication{QStringLiteral("Gedit"), QStringLiteral("Text Editor"), 42,
                                                         kEditorClient | 0x12, kEditorClient});
    f.dictate(QStringLiteral("second"));
    EXPECT_EQ(f.pasted, QStringList{QStringLiteral("second ")});
}

// The window the text is meant for is the one active at the release: it is
// read before the tray and the panel change (which take their time to draw),
// so a switch that comes while they do does not redirect the text.
TEST(AppState, TheTargetWindowIsReadBeforeTheTrayAndPanelChange)
{
    Fixture f;
    f.startAndSpeak();
    // The handler runs within the status change itself, so the focus moves at the first moment the
    // release becomes visible. A target read any later would be Firefox.
    QObject::connect(f.appState.get(), &AppState::recordingStatusChanged, f.appState.get(), [&f] {
        if (f.appState->recordingStatus() == Status::processing())
            f.frontmost->activate(platform::FrontmostApplication{QStringLiteral("Firefox"), QStringLiteral("Firefox"),
                                                                 77, 0x800000 | 0x5, 0x800000});
    });
    f.releaseAndTranscribe(QStringLiteral("for the editor"));
    const auto rows = f.recordings();
    ASSERT_EQ(rows.size(), 1);
    // Shows that the editor was read first; the missing chord then follows from the window having
    // changed.
    EXPECT_EQ(rows[0].contextApp, std::optional<QString>(QStringLiteral("Gedit")));
    EXPECT_TRUE(f.injector->chords.isEmpty()) << "not pasted into the window turned to since";
}

TEST(AppState, ADictationBeingProcessedCanBeCancelledAndLeavesNothing)
{
    enum class Stage { transcribing, polishing };
    enum class How { escape, closeControl };
    // Both ways to cancel are tried in both stages, as each stage has different work under way: a
    // decode in one, an HTTP request in the other.
    const std::pair<Stage, How> cases[] = {
        {Stage::transcribing, How::closeControl},
        {Stage::transcribing, How::escape},
        {Stage::polishing, How::escape},
        {Stage::polishing, How::closeControl},
    };
    for (const auto& [stage, how] : cases) {
        // Gives each pair its own number: transcribing is 0 or 1, polishing 2 or 3, and the odd
        // ones use the close control.
        SCOPED_TRACE(int(stage) * 2 + int(how));
        LocalHttpServer server;
        Fixture f;
        if (stage == Stage::polishing) {
            f.useVendor(server);
            f.settings.sync(AppSettings::makeDefault(),
                            {enabledRule(QStringLiteral("gedit"), QStringLiteral("Polish"))});
            ScriptedReply hang;
            hang.silent = true;  // the vendor never answers
            server.enqueue(hang);
        }
        f.startAndSpeak();
        const QString key = f.decodeKey();
        f.appState->stopRecording();
        ASSERT_TRUE(waitUntil([&] { return f.transcribers.hasPendingDecode(key); }));
        ASSERT_EQ(f.recordingFiles().size(), 1);
        if (stage == Stage::polishing) {
            f.transcribers.finishDecode(key, QStringLiteral("half a thought"));
            ASSERT_TRUE(
                waitUntil([&] { return f.panel.states.last() == Panel::polishing(QStringLiteral("half a thought")); }));
            // The panel may show polishing before the request has arrived. Waiting for the server
            // makes sure that the cancel meets a request already sent.
            ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 1; }));
        }
        // Taken before the cancel, so that an error sound caused by the cancel itself is caught as
        // well.
        const auto soundsBefore = f.soundsPlayed().size();
        const int dismissalsBefore = f.panel.dismissals;

        if (how == How::escape) {
            f.appState->cancelProcessing();
        } else {
            // The close control reaches the coordinator through the handler that the panel was
            // given, which must be set while processing is shown.
            ASSERT_TRUE(f.panel.cancelHandler);
            f.panel.cancelHandler();
        }

        // Checked without a wait: cancelling has to free the coordinator at once and not when the
        // abandoned work ends.
        EXPECT_EQ(f.appState->recordingStatus(), Status::idle());
        EXPECT_FALSE(f.appState->isTransitioning());
        EXPECT_FALSE(f.appState->hasProcessingRecordingFile());
        EXPECT_TRUE(f.recordingFiles().isEmpty());
        EXPECT_GT(f.panel.dismissals, dismissalsBefore);
        const auto panelStates = f.panel.states.size();

        // A new dictation starts while the cancelled one's work is still out.
        f.startAndSpeak();
        const QString key2 = f.decodeKey();
        f.appState->stopRecording();
        if (stage == Stage::transcribing) {
            f.transcribers.finishDecode(key, QStringLiteral("abandoned words"));  // the cancelled one answers late
            QTest::qWait(100);
            EXPECT_TRUE(f.appState->isTransitioning()) << "the late answer must not end the new dictation";
        } else {
            // Ends the connection the vendor left hanging, so the cancelled request is over before
            // the new transcript arrives.
            server.closeStalled();
            ASSERT_TRUE(waitUntil([&] { return server.openConnections() == 0; }));
        }
        ASSERT_TRUE(waitUntil([&] { return f.transcribers.hasPendingDecode(key2); }));
        // Removes the rule, so the fresh words fall back to the default prompt, which is skipped.
        // Otherwise the polishing cases would send them to the vendor as well.
        f.settings.sync(AppSettings::makeDefault(), {});
        f.transcribers.finishDecode(key2, QStringLiteral("fresh words"));
        ASSERT_TRUE(waitUntil([&] { return !f.appState->isTransitioning(); }));

        // One entry only: neither the abandoned words nor the half thought may reach the window
        // before the fresh ones.
        EXPECT_EQ(f.pasted, QStringList{QStringLiteral("fresh words ")});
        const auto rows = f.recordings();
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0].content, QStringLiteral("fresh words"));
        // Looks only at the states since the cancel.
        EXPECT_FALSE(f.panel.states.mid(panelStates)
                         .contains(Panel::finished(ToastMode::copied(QStringLiteral("abandoned words")))));
        // Cancelling is the user's choice and not a failure, so the error sound must not be heard.
        EXPECT_FALSE(f.soundsPlayed().mid(int(soundsBefore)).contains(snd(SoundService::Sound::basso)));
        EXPECT_TRUE(f.recordingFiles().isEmpty());
    }
}

TEST(AppState, CancellingWhenNothingIsProcessedChangesNothing)
{
    Fixture f;
    // With nothing under way this must neither change the status nor spoil the start that follows.
    f.appState->cancelProcessing();
    EXPECT_EQ(f.appState->recordingStatus(), Status::idle());
    f.startAndSpeak();
    f.appState->cancelProcessing();  // still recording: the key's release decides
    EXPECT_EQ(f.appState->recordingStatus(), Status::recording());
    // The audio is still being written; deleting it here would lose the words that are pasted
    // below.
    EXPECT_EQ(f.recordingFiles().size(), 1);
    f.releaseAndTranscribe(QStringLiteral("kept"));
    EXPECT_EQ(f.pasted, QStringList{QStringLiteral("kept ")});
}
