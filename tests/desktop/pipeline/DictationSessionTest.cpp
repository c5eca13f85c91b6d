// Whole dictations under the test session: the dictation key held through
// XTest, the microphone fed with espeak-ng speech, a receiving window in a
// process of its own, the real clipboard, muting and store, and a local
// vendor server. The transcriber answers with a text the test picks (the
// generated Whisper model only makes noise words); one case runs the real
// engine end to end.
#include "core/Log.h"
#include "core/Paths.h"
#include "desktop/ai/AIEngine.h"
#include "desktop/ai/AISettings.h"
#include "desktop/ai/KeychainStore.h"
#include "desktop/model/EngineSettings.h"
#include "desktop/model/ModelContainer.h"
#include "desktop/model/Note.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/pipeline/AppState.h"
#include "desktop/pipeline/ClipboardService.h"
#include "desktop/pipeline/HotKeyManager.h"
#include "desktop/pipeline/SoundService.h"
#include "desktop/pipeline/SystemVolumeController.h"
#include "desktop/text/Strings.h"
#include "platform/audio/PulseAudioInput.h"
#include "platform/clipboard/X11Clipboard.h"
#include "platform/keys/X11HotKeyEventSource.h"
#include "platform/keys/X11KeyInjector.h"
#include "platform/prefs/FakePreferences.h"
#include "platform/secrets/FakeSecretStore.h"
#include "platform/sounds/FakeSoundPlayer.h"
#include "platform/volume/PulseVolumeBackend.h"
#include "platform/workspace/X11FrontmostApplicationProvider.h"
#include "support/AIFixture.h"
#include "support/CoordinatorRig.h"
#include "support/GatedTranscriber.h"
#include "support/LocalHttpServer.h"
#include "support/SoundServerTools.h"
#include "support/TerminalWindow.h"
#include "support/TestReceiver.h"
#include "support/TestSupport.h"
#include "support/WhisperModelWriter.h"
#include "support/X11TestInput.h"
#include "transcription/WhisperModelManager.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLineEdit>
#include <QProcess>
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

// Used for the window, the polishing rule and the expected context_app column, so the three stay
// in step.
const QString kReceiverClass = QStringLiteral("QuiloTestReceiver");
const QString kUserClipboard = QStringLiteral("what the user had copied");

// The rows as sqlite3 sees them, one line per row, fields split by '|'.
QStringList sql(const QString& store, const QString& query)
{
    QProcess process;
    process.start(QStringLiteral("sqlite3"), {store, query});
    // The error comes back as a row, so a comparison in a test fails with a readable reason.
    // Blocking is fine here, since sqlite3 needs no answer from this process.
    if (!process.waitForFinished(10'000)) return {QStringLiteral("sqlite3 did not finish")};
    return QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The clipboard's text as another client (xclip) reads it; the event loop
// keeps running so that this process can answer when it owns the clipboard.
QString clipboardText()
{
    QProcess process;
    process.start(QStringLiteral("xclip"),
                  {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    // Polls instead of calling waitForFinished(), which would stop the event loop: xclip would
    // then wait for this process while this process waited for xclip.
    waitUntil([&] { return process.state() == QProcess::NotRunning; }, 10s);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Real parts carry a dictation from key to window: hotKeys turns key events into start and stop
// calls on appState, the recorder hears the fed speech, the gated transcriber answers, and the
// clipboard pastes into the receiver. A test calls makeCoordinator() first, then usually
// holdKey(), releaseKey(), answer() and waitDone() in that order, or dictate() for the whole
// sequence.
class DictationSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Checked before anything else, because what follows takes over the keyboard, the sound
        // output and the clipboard of the session it runs in.
        ASSERT_TRUE(inTestSession()) << "run under scripts/with-test-session";
        ASSERT_TRUE(keyboard.isValid());
        const auto dir = Paths::privateTempDir();
        ASSERT_TRUE(dir.has_value());
        privateDir = *dir;
        const auto sink = pactl({QStringLiteral("get-default-sink")});
        ASSERT_TRUE(sink.has_value());
        outputSink = *sink;
        // The tests read "not muted" as "restored", which means something only if the output was
        // not muted to begin with.
        ASSERT_EQ(sinkMuted(outputSink), std::optional<bool>(false));

        // Loads finish by themselves; a decode waits until the test gives its answer.
        transcribers.gateLoads = false;
        container = std::move(*ModelContainer::open(work.filePath(QStringLiteral("QuiloDesktop.sqlite"))));
        settings.sync(AppSettings::makeDefault(), {});
        // The user's clipboard belongs to another client: xclip, kept in the
        // foreground so that it ends with the test and holds no output of ours.
        clipboardOwner.setStandardOutputFile(QProcess::nullDevice());
        clipboardOwner.setStandardErrorFile(QProcess::nullDevice());
        clipboardOwner.start(QStringLiteral("xclip"),
                             {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
        ASSERT_TRUE(clipboardOwner.waitForStarted());
        clipboardOwner.write(kUserClipboard.toUtf8());
        // xclip reads its input to the end before it takes the selection, so the channel has to be
        // closed.
        clipboardOwner.closeWriteChannel();
        // Taking the selection happens some time after the input is closed. Waiting for the text
        // to be readable keeps a dictation from saving an empty clipboard.
        ASSERT_TRUE(waitUntil([&] { return clipboardText() == kUserClipboard; }));
        ASSERT_TRUE(receiver.start({.windowClass = kReceiverClass}));
        // The active window is the paste destination, so the receiver must have the focus before
        // any key is pressed.
        ASSERT_TRUE(receiver.waitActive());
    }

    void TearDown() override
    {
        // Key state belongs to the X server, not to the test: a key left down by a failed test
        // would still be down in the next one.
        for (const char* key : {"Control_R", "Control_L"}) keyboard.release(key);
        if (appState) {
            runTask(appState->prepareForTermination());
            // The coordinator is owned by the rig, but it was given plain pointers to volume,
            // clipboard and frontmost, which are declared after the rig and so destroyed before
            // it. It has to go here, while they still exist.
            appState.reset();
        }
        hotKeys.reset();
        // Repeated here for tests that failed while muted, since the next SetUp() requires an
        // unmuted output.
        setSinkMuted(outputSink, false);
        waitForBackgroundWork();
        clipboardOwner.kill();
        clipboardOwner.waitForFinished();
    }

    // Builds the coordinator with the given transcription runtime and
    // readiness check, and wires the key watch to it as the delegate does.
    void makeCoordinator(TranscriptionRuntime& runtime, AppState::ReadinessCheck readiness = {})
    {
        rig.useRuntime(runtime);
        // The rig's parts but the real microphone, volume, clipboard and windows.
        AppState::Services s = rig.services();
        // What is not replaced stays the rig's own: the panel, the icon and the sound player
        // remain fakes that the tests can inspect.
        s.recorder = &recorder;
        s.frontmost = frontmost.get();
        s.volume = &volume;
        s.clipboard = &clipboard;
        // An empty function means the rig's own readiness check stays in place.
        if (readiness) s.readinessFailure = readiness;
        // Lets the coordinator ask whether the dictation key is down, independently of the key
        // events. ARecordingNeverGoesOnWhileTheKeyIsUp relies on it.
        s.dictationKeyHeld = AppState::dictationKeyProbe(preferences);
        rig.makeCoordinator(s);

        hotKeys = std::make_unique<HotKeyManager>(std::make_shared<platform::X11HotKeyEventSource>(),
                                                  std::make_shared<platform::X11AccessibilityTrust>(), &preferences);
        // The raw pointer is fine in the lambdas below because the coordinator is also their
        // context object: Qt drops the connections when it is destroyed.
        AppState* coordinator = appState.get();
        QObject::connect(hotKeys.get(), &HotKeyManager::fnKeyDown, coordinator,
                         [coordinator] { coordinator->startRecording(Mode::dictation); });
        QObject::connect(hotKeys.get(), &HotKeyManager::noteModeDown, coordinator,
                         [coordinator] { coordinator->startRecording(Mode::note); });
        // The connection is kept so that a test can cut the release alone and leave the press
        // working.
        keyUp = QObject::connect(hotKeys.get(), &HotKeyManager::fnKeyUp, coordinator,
                                 [coordinator] { coordinator->stopRecording(); });
        QObject::connect(hotKeys.get(), &HotKeyManager::noteModeUp, coordinator,
                         [coordinator] { coordinator->stopRecording(); });
        hotKeys->setup();
        // A failed ASSERT returns from this helper only; the test body carries on after the call.
        // The same holds for the other helpers that use ASSERT.
        ASSERT_TRUE(hotKeys->isTapInstalled());
    }

    void useVendor() { ASSERT_TRUE(test::useLocalOpenAIEndpoint(aiSettings, ai, server.url("/v1"))); }

    QString speech(const QString& words) { return writeSpeechWav(work.path(), words); }

    // Presses the dictation key (after Control_L for a note) and holds it
    // while `spoken` plays into the microphone, until the recording has heard
    // it; with nothing to say, for a moment of silence.
    void holdKey(Mode mode, const QString& spoken = QString())
    {
        // The speech is generated before the key goes down, so the time this takes does not end up
        // as silence in the recording.
        const QString wav = spoken.isEmpty() ? QString() : speech(spoken);
        if (mode == Mode::note) keyboard.press("Control_L");
        keyboard.press("Control_R");
        // Waits for the start to be complete, not just for the status: a release while the start
        // is in flight takes the deferred-stop path, which has a test of its own.
        ASSERT_TRUE(waitUntil([&] {
            return appState->recordingStatus() == Status::recording() && !appState->isTransitioning();
        })) << appState->recordingStatus().description().toStdString();
        if (wav.isEmpty()) {
            QTest::qWait(600);
            return;
        }
        // The source only carries what plays while someone records it.
        feed = std::make_unique<MicrophoneFeed>(wav);
        ASSERT_TRUE(feed->started());
        // Without this wait the key could go up before the speech arrives. The take would then
        // count as silence and the transcriber would not be asked.
        ASSERT_TRUE(waitUntil([&] { return recorder.peakAmplitude() > AppState::kSilenceThreshold; }, 15s));
    }
    void releaseKey(Mode mode)
    {
        // The reverse of the order in holdKey(): the dictation key goes up while Control_L is
        // still down, so the hold ends as a note.
        keyboard.release("Control_R");
        if (mode == Mode::note) keyboard.release("Control_L");
    }

    // The transcriber's answer for the recording just stopped.
    void answer(const QString& transcript)
    {
        // key() is evaluated again at each poll, because the transcriber may not have been called
        // yet when the wait begins.
        ASSERT_TRUE(waitUntil([&] { return transcribers.hasPendingDecode(key()); }, 15s));
        transcribers.finishDecode(key(), transcript);
    }
    // Until the dictation has ended: idle again, or showing an error.
    void waitDone()
    {
        ASSERT_TRUE(waitUntil(
            [&] {
                const Status s = appState->recordingStatus();
                // An error also ends the wait, so a failed dictation shows up in the test's own
                // checks instead of as a timeout. Calling this right after releaseKey() works too:
                // until the release is handled the status is still recording, which is neither
                // end.
                return !appState->isTransitioning() && (s == Status::idle() || s.isError());
            },
            30s))
            << appState->recordingStatus().description().toStdString();
    }

    // One whole dictation: speech fed while the key is held, the transcriber answering `transcript`.
    void dictate(Mode mode, const QString& transcript, const QString& spoken = QStringLiteral("please write this down"))
    {
        // Needs speech that passes the silence threshold, because answer() waits for a decode. A
        // silent take is driven step by step instead.
        holdKey(mode, spoken);
        releaseKey(mode);
        answer(transcript);
        waitDone();
    }

    // The cache key of the transcriber asked last.
    QString key() const
    {
        // Searched from the newest call backwards. An entry reads "transcribe " followed by the
        // key, and mid(11) drops those 11 characters.
        for (auto it = transcribers.calls.crbegin(); it != transcribers.calls.crend(); ++it)
            if (it->startsWith(QStringLiteral("transcribe "))) return it->mid(11);
        // A placeholder that is not a cache key, so polling for a pending decode simply stays
        // false until there is a call.
        return QStringLiteral("none yet");
    }
    QString store() const { return container->storePath(); }
    QStringList recordingFiles() const
    {
        return QDir(privateDir).entryList({QStringLiteral("quilo_recording_*")}, QDir::Files);
    }

    // Declared first and so destroyed last: the store and the generated speech files live in it.
    QTemporaryDir work;
    QProcess clipboardOwner;
    QString privateDir;
    QString outputSink;
    X11TestKeyboard keyboard;
    TestReceiver receiver;
    LocalHttpServer server;
    platform::PulseAudioInput input;
    // Holds on to the input above it, so the two must keep this order.
    RecordingService recorder{input};
    test::CoordinatorRig rig;
    // This reference and the ones below are shorthands into the rig. They must come after it,
    // because it has to be constructed before its parts can be bound.
    platform::FakeSoundPlayer& player = rig.player;
    platform::PulseVolumeBackend volumeBackend;
    QTemporaryDir volumeState;
    // The volume controller gets its state folder through a function, pointed at a temporary
    // folder so that a test does not touch the user's saved mute state.
    SystemVolumeController volume{volumeBackend,
                                  [this]() -> std::expected<QString, QString> { return volumeState.path(); }};
    SettingsManager& settings = rig.settings;
    platform::FakePreferences& preferences = rig.preferences;
    GatedTranscribers& transcribers = rig.transcribers;
    TranscriptionRuntime& gatedRuntime = rig.runtime;
    AISettings& aiSettings = *rig.aiSettings;
    AIEngine& ai = *rig.ai;
    // Shared with the clipboard service below, so the coordinator and the paste ask the same
    // object which window is in front.
    std::shared_ptr<platform::X11FrontmostApplicationProvider> frontmost =
        std::make_shared<platform::X11FrontmostApplicationProvider>();
    ClipboardService clipboard{std::make_shared<platform::X11Clipboard>(), std::make_shared<platform::X11KeyInjector>(),
                               frontmost};
    std::unique_ptr<ModelContainer>& container = rig.container;
    FakePanel& panel = rig.panel;
    FakeIcon& icon = rig.icon;
    std::unique_ptr<HotKeyManager> hotKeys;
    std::unique_ptr<MicrophoneFeed> feed;
    QMetaObject::Connection keyUp;
    std::unique_ptr<AppState>& appState = rig.appState;
};

}  // namespace

TEST_F(DictationSession, AHeldKeyRecordsTranscribesPolishesByTheRuleAndPastes)
{
    makeCoordinator(gatedRuntime);
    useVendor();
    // The rule names the window class in lower case while the window reports it in mixed case, so
    // the match must not depend on case.
    Rule rule = Rule::make(QStringLiteral("receiver"), kReceiverClass.toLower(), QStringLiteral("Make it formal"));
    settings.sync(AppSettings::makeDefault(), {rule});
    // Queued before the key is pressed, so the reply is ready whenever the polishing request
    // arrives.
    server.enqueue(ScriptedReply::json(200, R"({"choices":[{"message":{"content":"Please write this down."}}]})"));

    holdKey(Mode::dictation, QStringLiteral("please write this down"));
    EXPECT_EQ(recordingFiles().size(), 1);
    // Muting happens a little after the recording starts, so it is waited for, and it is checked
    // while the key is still held.
    ASSERT_TRUE(waitUntil([&] { return sinkMuted(outputSink) == std::optional<bool>(true); }, 5s))
        << "muted while recording";
    releaseKey(Mode::dictation);
    answer(QStringLiteral("please write this down"));
    waitDone();

    // Only the pasted text has the trailing space; the panel and the stored row below have the
    // polished text without it.
    EXPECT_TRUE(waitUntil([&] { return receiver.text() == QStringLiteral("Please write this down. "); }, 5s))
        << receiver.lastText().toStdString();
    // The second message of the request carries the transcript as it was heard, before polishing.
    EXPECT_EQ(server.lastRequest().json().value("messages").toArray().at(1).toObject().value("content").toString(),
              QStringLiteral("please write this down"));
    EXPECT_EQ(clipboardText(), kUserClipboard);
    EXPECT_EQ(sinkMuted(outputSink), std::optional<bool>(false));
    EXPECT_EQ(panel.states.last(), Panel::finished(ToastMode::copied(QStringLiteral("Please write this down."))));
    // The query turns the null check into 1 or 0, so the final "1" means that applied_rule_id is
    // null in this row.
    EXPECT_EQ(sql(store(), "SELECT content, context_app, applied_rule_id IS NULL FROM recording"),
              QStringList{QStringLiteral("Please write this down.|") + kReceiverClass + QStringLiteral("|1")});
    EXPECT_TRUE(recordingFiles().isEmpty());
    EXPECT_TRUE(
        waitUntil([&] { return player.playedIds().contains(SoundService::eventId(SoundService::Sound::glass)); }));
}

TEST_F(DictationSession, ControlHeldGivesANoteAndAnEqualNoteIsReused)
{
    makeCoordinator(gatedRuntime);
    dictate(Mode::note, QStringLiteral("buy oat milk"));
    EXPECT_TRUE(icon.states.contains(StatusVisualState::recordingNote));
    EXPECT_EQ(panel.states.last(), Panel::finished(ToastMode::noteSaved(QStringLiteral("buy oat milk"))));
    dictate(Mode::note, QStringLiteral("buy oat milk"));

    EXPECT_EQ(receiver.text(), QString());  // a note is never pasted
    // Two equal dictations leave one note, found again by its content hash, while the query below
    // returns a recording for each of them.
    EXPECT_EQ(sql(store(), "SELECT content, content_hash FROM note"),
              QStringList{QStringLiteral("buy oat milk|") + Note::hash(QStringLiteral("buy oat milk"))});
    // A note is not pasted anywhere, so its recordings name no application: IS NULL gives 1 in
    // both rows.
    EXPECT_EQ(sql(store(), "SELECT content, context_app IS NULL FROM recording"),
              (QStringList{QStringLiteral("buy oat milk|1"), QStringLiteral("buy oat milk|1")}));
}

TEST_F(DictationSession, SilenceAndAnEmptyTranscriptDidntCatchAnything)
{
    makeCoordinator(gatedRuntime);
    const Panel didntCatch = Panel::showMessage(uiText("panel_didnt_catch_that"), false);

    holdKey(Mode::dictation);  // nothing plays: the microphone hears silence
    releaseKey(Mode::dictation);
    waitDone();
    EXPECT_EQ(panel.states.last(), didntCatch);
    // A silent take is dropped before it reaches the transcriber. The second half of the test
    // covers the other way: real speech whose transcript is nothing but white space.
    EXPECT_TRUE(transcribers.calls.filter(QStringLiteral("transcribe")).isEmpty());

    dictate(Mode::dictation, QStringLiteral(" \n "));
    EXPECT_EQ(panel.states.last(), didntCatch);
    EXPECT_EQ(appState->recordingStatus(), Status::idle());
    EXPECT_EQ(sql(store(), "SELECT count(*) FROM recording"), QStringList{"0"});
    EXPECT_EQ(receiver.text(), QString());
    EXPECT_TRUE(recordingFiles().isEmpty());
}

TEST_F(DictationSession, EngineNotReadyMissingMicrophoneAndVendorFailureTakeTheirOwnRoads)
{
    // No model installed: the router's own readiness check refuses the start.
    TranscriptionRuntime realRuntime(&TranscriptionEngineRouter::readinessFailure,
                                     &TranscriptionEngineRouter::makeTranscriber);
    makeCoordinator(realRuntime, &TranscriptionEngineRouter::readinessFailure);
    // holdKey() cannot be used here, since it waits for a recording that is refused.
    keyboard.press("Control_R");
    ASSERT_TRUE(waitUntil([&] { return appState->recordingStatus().isError(); }));
    keyboard.release("Control_R");
    EXPECT_EQ(appState->recordingStatus(), Status::error(uiText("error_model_not_downloaded")));
    EXPECT_TRUE(recordingFiles().isEmpty());
    // The list is compared as a whole, so a start sound before the refusal would fail the test
    // too.
    EXPECT_EQ(player.playedIds(), QStringList{SoundService::eventId(SoundService::Sound::basso)});
    appState->clearError();
    // The old coordinator goes before its key watch, and both go before new ones are built with
    // another runtime, so a key press reaches one coordinator only.
    appState.reset();
    hotKeys.reset();

    // Only a monitor as the default source: no microphone.
    makeCoordinator(gatedRuntime);
    {
        // The default source is changed for this block only; the vendor case after it needs the
        // microphone again.
        ScopedDefaultSource monitorOnly(outputSink + QStringLiteral(".monitor"));
        ASSERT_TRUE(monitorOnly.ok());
        keyboard.press("Control_R");
        ASSERT_TRUE(waitUntil([&] { return appState->recordingStatus().isError(); }));
        keyboard.release("Control_R");
        EXPECT_EQ(appState->recordingStatus(), Status::error(uiText("error_mic_unavailable")));
        // A start that fails must not leave the output muted.
        EXPECT_EQ(sinkMuted(outputSink), std::optional<bool>(false));
    }
    appState->clearError();

    // The vendor fails: the transcript itself is pasted.
    useVendor();
    AppSettings polishAll = AppSettings::makeDefault();
    // No rule is set in this case, so polishing by default has to be switched on for the vendor to
    // be asked at all.
    polishAll.skipPolishingForDefault = false;
    settings.sync(polishAll, {});
    server.enqueue(ScriptedReply::json(503, R"({"error":{"message":"overloaded"}})"));
    dictate(Mode::dictation, QStringLiteral("raw transcript"));
    // Shows that the vendor really was asked. Otherwise the raw transcript could also come from
    // polishing having been skipped.
    EXPECT_FALSE(server.requests().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return receiver.text() == QStringLiteral("raw transcript "); }, 5s))
        << receiver.lastText().toStdString();
    EXPECT_EQ(appState->lastResult(), (DictationResult{"raw transcript", "raw transcript", false}));
}

TEST_F(DictationSession, AReleaseDuringASlowStartIsReplayed)
{
    makeCoordinator(gatedRuntime);
    LogCapture logs;
    // The recorder is busy warming up when the hold is confirmed, and the key
    // goes up before it has started recording.
    QObject::disconnect(hotKeys.get(), &HotKeyManager::fnKeyDown, nullptr, nullptr);
    // Stands in for the usual handler. The release is sent from inside it, right after
    // startRecording() and while the recorder is still warming up, so the stop arrives before the
    // start is done.
    QObject::connect(hotKeys.get(), &HotKeyManager::fnKeyDown, appState.get(), [this] {
        recorder.warmUp();
        appState->startRecording(Mode::dictation);
        keyboard.release("Control_R");
    });
    keyboard.press("Control_R");
    // The replay is the point of the test: the stop is remembered during the start and carried out
    // once the start completes, so the recording does not run on with the key up.
    ASSERT_TRUE(waitUntil(
        [&] { return logs.contains(QStringLiteral("startRecording: replaying stop requested during start")); }, 10s));
    EXPECT_TRUE(logs.contains(QStringLiteral("stopRecording: start in flight, deferring stop")));
    // Nothing is played here, so the short take may be dropped as silence or may reach the
    // transcriber. Either is accepted, and an answer is given only if one is awaited.
    ASSERT_TRUE(waitUntil([&] { return transcribers.hasPendingDecode(key()) || !appState->isTransitioning(); }, 10s));
    if (transcribers.hasPendingDecode(key())) transcribers.finishDecode(key(), QStringLiteral("short"));
    waitDone();
    EXPECT_EQ(appState->recordingStatus(), Status::idle());
    EXPECT_TRUE(recordingFiles().isEmpty());
    EXPECT_EQ(sinkMuted(outputSink), std::optional<bool>(false));
}

TEST_F(DictationSession, ASecondHoldWhileProcessingIsIgnored)
{
    makeCoordinator(gatedRuntime);
    LogCapture logs;
    holdKey(Mode::dictation, QStringLiteral("first dictation"));
    releaseKey(Mode::dictation);
    // The answer is held back on purpose, which keeps the status at processing while the key is
    // pressed again.
    ASSERT_TRUE(waitUntil([&] { return transcribers.hasPendingDecode(key()); }, 15s));

    keyboard.press("Control_R");
    ASSERT_TRUE(waitUntil(
        [&] { return logs.contains(QStringLiteral("startRecording: not idle, current status: processing")); }));
    keyboard.release("Control_R");
    transcribers.finishDecode(key(), QStringLiteral("first"));
    waitDone();
    EXPECT_TRUE(waitUntil([&] { return receiver.text() == QStringLiteral("first "); }, 5s))
        << receiver.lastText().toStdString();
    // One row shows that the second hold neither started a recording of its own nor disturbed the
    // first one.
    EXPECT_EQ(sql(store(), "SELECT count(*) FROM recording"), QStringList{"1"});
    EXPECT_EQ(appState->recordingStatus(), Status::idle());
}

TEST_F(DictationSession, QuittingWhileRecordingDeletesTheRecordingAndUnmutes)
{
    makeCoordinator(gatedRuntime);
    holdKey(Mode::dictation, QStringLiteral("never finished"));
    // The mute must have taken effect first, or finding the output unmuted after quitting would
    // prove nothing.
    ASSERT_TRUE(waitUntil([&] { return sinkMuted(outputSink) == std::optional<bool>(true); }, 5s));
    ASSERT_EQ(recordingFiles().size(), 1);

    runTask(appState->prepareForTermination());
    // Checked without waiting: the file must be deleted and the sound restored by the time the
    // termination task has finished, since the process may exit right after it.
    EXPECT_TRUE(recordingFiles().isEmpty());
    EXPECT_EQ(sinkMuted(outputSink), std::optional<bool>(false));
    EXPECT_FALSE(appState->volumeMuteSessionID().has_value());
    EXPECT_FALSE(recorder.isRecording());
}

TEST_F(DictationSession, ARecordingNeverGoesOnWhileTheKeyIsUp)
{
    makeCoordinator(gatedRuntime);
    // The release is lost on its way (as when the X connection of the key
    // watch dropped while the key was held).
    QObject::disconnect(keyUp);
    holdKey(Mode::dictation, QStringLiteral("where did the key go"));
    // Long enough for a key check that wrongly reads "not held" to stop the recording. The check
    // must end lost releases without cutting off a real hold.
    QTest::qWait(400);
    EXPECT_EQ(appState->recordingStatus(), Status::recording());  // held: still recording

    keyboard.release("Control_R");
    // No key-up event reaches the coordinator, so a decode becomes pending only if it notices for
    // itself that the key is no longer down.
    answer(QStringLiteral("stopped anyway"));
    waitDone();
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_TRUE(waitUntil([&] { return receiver.text() == QStringLiteral("stopped anyway "); }, 5s))
        << receiver.lastText().toStdString();
    EXPECT_EQ(sinkMuted(outputSink), std::optional<bool>(false));
}

TEST_F(DictationSession, APasteTheReceiverNeverAsksForIsNotASuccess)
{
    TestReceiver deaf;
    ASSERT_TRUE(deaf.start({.windowClass = QStringLiteral("QuiloDeafWindow"), .noPaste = true}));
    ASSERT_TRUE(deaf.waitActive());
    makeCoordinator(gatedRuntime);
    dictate(Mode::dictation, QStringLiteral("nobody took this"));
    // The transcript is shown as not pasted, so the user can still get at it. It is also kept in
    // the history, as the query below shows.
    EXPECT_EQ(panel.states.last(), Panel::finished(ToastMode::notPasted(QStringLiteral("nobody took this"))));
    EXPECT_EQ(clipboardText(), kUserClipboard);
    EXPECT_EQ(sql(store(), "SELECT content, context_app FROM recording"),
              QStringList{QStringLiteral("nobody took this|QuiloDeafWindow")});
    // The absence of a sound cannot be waited for, so a late success sound is given half a second
    // to appear.
    QTest::qWait(500);
    EXPECT_FALSE(player.playedIds().contains(SoundService::eventId(SoundService::Sound::glass)));
}

TEST_F(DictationSession, ADictationIntoThisProgramsOwnWindowIsPastedAndReportedAsSuch)
{
    makeCoordinator(gatedRuntime);
    QLineEdit own;
    // Creates the native window right away, so the window class can be set before the window is
    // shown and looked up.
    own.winId();
    setWindowClass(&own, "quilo-desktop", "QuiloDesktop");
    ASSERT_TRUE(showAndFocus(&own));
    LogCapture logs;
    dictate(Mode::dictation, QStringLiteral("into my own window"));
    // Read straight from the widget, as it lives in this process. Its read of the clipboard causes
    // no X request, and the log lines below confirm that this was recognised and not taken for a
    // timeout.
    EXPECT_EQ(own.text(), QStringLiteral("into my own window "));
    EXPECT_EQ(panel.states.last(), Panel::finished(ToastMode::copied(QStringLiteral("into my own window"))));
    EXPECT_TRUE(logs.contains(QStringLiteral("ClipboardService: inserted into one of this program's own windows")));
    EXPECT_FALSE(
        logs.contains(QStringLiteral("ClipboardService: destination did not request paste text before timeout")));
    EXPECT_EQ(clipboardText(), kUserClipboard);
    EXPECT_TRUE(
        waitUntil([&] { return player.playedIds().contains(SoundService::eventId(SoundService::Sound::glass)); }));
    EXPECT_FALSE(player.playedIds().contains(SoundService::eventId(SoundService::Sound::basso)));
}

// Terminals paste their own way: the xterm family takes PRIMARY on
// Shift+Insert (the user's PRIMARY comes back afterwards), a VTE terminal the
// clipboard on Ctrl+Shift+V. The text arrives whole in both.
TEST_F(DictationSession, ADictationReachesXtermAndAVteTerminal)
{
    makeCoordinator(gatedRuntime);
    // The user's PRIMARY gets an owner of its own, like the clipboard in SetUp(), so there is
    // something to restore after the paste into xterm.
    QProcess primaryOwner;
    primaryOwner.setStandardOutputFile(QProcess::nullDevice());
    primaryOwner.setStandardErrorFile(QProcess::nullDevice());
    primaryOwner.start(QStringLiteral("xclip"),
                       {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("primary")});
    ASSERT_TRUE(primaryOwner.waitForStarted());
    primaryOwner.write("the user's primary");
    primaryOwner.closeWriteChannel();
    // Works like clipboardText(), but for PRIMARY. The event loop must keep running here too, as
    // this process owns PRIMARY during the paste.
    const auto primaryText = [] {
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"),
                    {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("primary")});
        waitUntil([&] { return xclip.state() == QProcess::NotRunning; }, 10s);
        return QString::fromUtf8(xclip.readAllStandardOutput());
    };
    ASSERT_TRUE(waitUntil([&] { return primaryText() == QStringLiteral("the user's primary"); }));

    for (const auto kind : {TerminalWindow::Kind::xterm, TerminalWindow::Kind::lxterminal}) {
        // Created inside the loop, so the first terminal is gone before the second one is started
        // and takes the focus.
        TerminalWindow terminal(kind);
        SCOPED_TRACE(terminal.windowClass().toStdString());
        ASSERT_TRUE(terminal.start());
        LogCapture logs;
        dictate(Mode::dictation, QStringLiteral("git status"));
        EXPECT_EQ(panel.states.last(), Panel::finished(ToastMode::copied(QStringLiteral("git status"))));
        EXPECT_FALSE(
            logs.contains(QStringLiteral("ClipboardService: destination did not request paste text before timeout")));
        // The pasted text waits on the terminal's input line until Return ends it; only then can
        // the line be read back whole, with its trailing space.
        keyboard.tap("Return");
        EXPECT_TRUE(terminal.waitForLine(QStringLiteral("git status "))) << terminal.received().toStdString();
        EXPECT_EQ(clipboardText(), kUserClipboard);
        // Checked for both terminals: xterm's PRIMARY must be restored, and the VTE terminal's
        // paste must not touch it.
        EXPECT_EQ(primaryText(), QStringLiteral("the user's primary"));
    }
    primaryOwner.kill();
    primaryOwner.waitForFinished();
}

TEST_F(DictationSession, TheRealEngineTranscribesWithAGeneratedModel)
{
    // The session's data folder is a throw-away one; the model leaves with the test.
    const QString folder = WhisperModelManager::modelFolder(QStringLiteral("ggml-small"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Removal sits in a destructor so that it also happens when an ASSERT leaves the test early.
    // Otherwise the model would make the engine ready for the test that expects none to be
    // installed.
    struct RemoveModel {
        ~RemoveModel() { WhisperModelManager::remove(QStringLiteral("ggml-small")); }
    } removeModel;
    TinyWhisperModelOptions options;
    options.nVocab = 51865;  // multilingual, like the default model
    ASSERT_TRUE(writeTinyWhisperModel(folder + QStringLiteral("/ggml-small.bin"), options));
    QFile marker(folder + QStringLiteral("/.quilo-complete"));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    TranscriptionRuntime realRuntime(&TranscriptionEngineRouter::readinessFailure,
                                     &TranscriptionEngineRouter::makeTranscriber);
    makeCoordinator(realRuntime, &TranscriptionEngineRouter::readinessFailure);
    LogCapture logs;

    holdKey(Mode::dictation, QStringLiteral("hello world, this is a test"));
    releaseKey(Mode::dictation);
    // There is no answer() before this: the real engine decodes by itself, and the wait covers
    // loading the model as well.
    waitDone();
    EXPECT_TRUE(logs.contains(QStringLiteral("stopRecording: transcribing with whisper...")));
    // The log line proves that a decode was completed. Without it, the branch for "heard nothing"
    // below could pass although the engine had not run.
    ASSERT_TRUE(logs.contains(QStringLiteral("Runtime.transcribe decode completed key=whisper:whisper-small")))
        << logs.messages(LogCategory::recording).join(u'\n').toStdString();
    // The generated model's words are noise: whatever it heard went the whole way, or it heard nothing.
    if (appState->lastResult()) {
        // The text cannot be known beforehand, so the result the coordinator kept is compared with
        // what the window received and what the store holds.
        const QString text = appState->lastResult()->content;
        EXPECT_TRUE(waitUntil([&] { return receiver.text() == text + QLatin1Char(' '); }, 5s))
            << receiver.lastText().toStdString();
        EXPECT_EQ(sql(store(), "SELECT content FROM recording"), QStringList{text});
    } else {
        EXPECT_EQ(panel.states.last(), Panel::showMessage(uiText("panel_didnt_catch_that"), false));
    }
    EXPECT_EQ(appState->recordingStatus(), Status::idle());
    EXPECT_TRUE(recordingFiles().isEmpty());
}
