// A rule made on the rules page with the application chooser, for another
// program's window, is applied by the coordinator to a dictation into that
// window: the vendor receives the rule's prompt.
#include "desktop/ai/AIEngine.h"
#include "desktop/ai/AISettings.h"
#include "desktop/ai/KeychainStore.h"
#include "desktop/model/EngineSettings.h"
#include "desktop/model/ModelContainer.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/pipeline/AppState.h"
#include "desktop/pipeline/ClipboardService.h"
#include "desktop/pipeline/SoundService.h"
#include "desktop/pipeline/SystemVolumeController.h"
#include "desktop/ui/rules/RuleEditor.h"
#include "desktop/ui/rules/RulesPage.h"
#include "desktop/ui/window/MainWindowState.h"
#include "platform/audio/FakeAudioInput.h"
#include "platform/clipboard/FakeClipboard.h"
#include "platform/prefs/FakePreferences.h"
#include "platform/secrets/FakeSecretStore.h"
#include "platform/sounds/FakeSoundPlayer.h"
#include "platform/workspace/X11FrontmostApplicationProvider.h"
#include "support/AIFixture.h"
#include "support/CoordinatorRig.h"
#include "support/GatedTranscriber.h"
#include "support/LocalHttpServer.h"
#include "support/TestReceiver.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <gtest/gtest.h>

using namespace quilo;
using namespace quilo::test;
using namespace std::chrono_literals;

// The order of the steps matters: the desktop entry is on disk before the provider is built, the
// receiver's window is open before the chooser lists windows, the rule is stored before recording
// starts, and the receiver has the focus when it does.
TEST(RuleDictationSession, ARuleChosenForAWindowPolishesADictationIntoIt)
{
    ASSERT_TRUE(inTestSession()) << "run under scripts/with-test-session";
    // Applications of the user are looked up here. An entry's id is its file name without
    // ".desktop", so this one is org.example.Dictated.
    const QString apps = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
    QDir().mkpath(apps);
    QFile entry(apps + QStringLiteral("/org.example.Dictated.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // StartupWMClass ties the window to the entry. It differs from the id, so the check of the
    // stored target can tell which of the two was saved.
    entry.write("[Desktop Entry]\nType=Application\nName=Dictated Editor\nStartupWMClass=QuiloDictated\nExec=false\n");
    entry.close();

    LocalHttpServer server;
    test::CoordinatorRig rig;
    // The later wait for a peak amplitude above zero needs the fake input to deliver some sound.
    rig.audio.config.powerSequenceDb = {-12.0f};
    ASSERT_TRUE(test::useLocalOpenAIEndpoint(*rig.aiSettings, *rig.ai, server.url("/v1")));
    // The real windows, so that the rules page offers the receiver's.
    auto frontmost = std::make_shared<platform::X11FrontmostApplicationProvider>();
    ClipboardService clipboard{rig.clipboard, rig.injector, frontmost};
    AppState::Services s = rig.services();
    // The coordinator gets plain pointers to this provider and to `clipboard`. Both are destroyed
    // before `rig`, which owns the coordinator, so the test has to reset the coordinator itself at
    // its end.
    s.frontmost = frontmost.get();
    s.clipboard = &clipboard;
    rig.makeCoordinator(s);
    std::unique_ptr<AppState>& appState = rig.appState;
    auto& container = rig.container;
    SettingsManager& mirror = rig.settings;
    auto& player = rig.player;
    auto& recorder = rig.recorder;
    auto& transcribers = rig.transcribers;

    TestReceiver receiver;
    ASSERT_TRUE(receiver.start({.windowClass = QStringLiteral("QuiloDictated")}));

    // The rule, made as a user makes it: the chooser offers the open window.
    ui::CoordinatorWindowState<AppState> windowState(*appState);
    platform::FakePreferences pagePreferences;
    ui::PageContext pageContext{windowState, container->mainContext(), pagePreferences, {}};
    ui::RulesPage::Services services;
    services.settings = &mirror;
    services.ai = rig.ai.get();
    // Page and coordinator share one provider, so the id offered by the chooser and the id seen at
    // dictation come from the same lookup.
    services.windows = frontmost.get();
    auto page = std::make_unique<ui::RulesPage>(pageContext, services);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    ui::RuleEditorSheet* sheet = page->openNewRule();
    ASSERT_NE(sheet, nullptr);
    bool picked = false;
    // chooseApplication() returns only once the chooser is closed, so the timer that works the
    // chooser has to be running before that call.
    auto* timer = new QTimer(page.get());
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [&, timer] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* chooser = qobject_cast<ui::ApplicationChooser*>(w);
            if (!chooser || !chooser->isVisible()) continue;
            // Stopped before the click, so that no later tick picks a second time.
            timer->stop();
            for (int i = 0; i < chooser->list()->count(); ++i)
                if (chooser->list()->item(i)->text() == QStringLiteral("Dictated Editor")) {
                    chooser->list()->setCurrentRow(i);
                    picked = true;
                }
            // Clicked whether or not a row matched; `picked` tells the two cases apart afterwards.
            QTest::mouseClick(chooser->findChild<QPushButton*>(QStringLiteral("appChooser.choose")), Qt::LeftButton);
        }
    });
    timer->start();
    sheet->chooseApplication();
    ASSERT_TRUE(picked);
    sheet->findChild<QPlainTextEdit*>(QStringLiteral("ruleEditor.prompt"))
        ->setPlainText(QStringLiteral("Answer like a pirate."));
    sheet->save();
    const QList<Rule> rules = container->mainContext().fetch<Rule>().value();
    ASSERT_EQ(rules.size(), 1);
    EXPECT_EQ(rules.first().target, QStringLiteral("org.example.Dictated")) << "the entry's id, not the window class";

    // A dictation into that window.
    ASSERT_TRUE(receiver.waitActive());
    // Queued before recording starts, so the reply is ready whenever the request arrives.
    server.enqueue(ScriptedReply::json(200, R"({"choices":[{"message":{"content":"Arr, write this down."}}]})"));
    appState->startRecording(AppState::RecordingMode::dictation);
    ASSERT_TRUE(waitUntil([&] {
        return !appState->isTransitioning() && appState->recordingStatus() == AppState::RecordingStatus::recording();
    }));
    player.finishAll();
    ASSERT_TRUE(waitUntil([&] { return recorder.peakAmplitude() > 0.0f; }));
    // Read while the recording still runs; after the stop it identifies the decode that this
    // dictation is waiting for.
    const QString key = appState->activeResolution()->cacheKey();
    appState->stopRecording();
    // The transcriber holds the decode until the test supplies its text, so finishDecode() must
    // wait for a pending one.
    ASSERT_TRUE(waitUntil([&] { return transcribers.hasPendingDecode(key); }, 15s));
    transcribers.finishDecode(key, QStringLiteral("please write this down"));
    ASSERT_TRUE(waitUntil([&] { return !server.requests().isEmpty(); }, 15s));
    ASSERT_TRUE(waitUntil([&] { return !appState->isTransitioning(); }, 15s));

    // The first message carries the instructions, where the rule's prompt may stand among other
    // text, hence contains(). The second must be exactly the decoded text.
    const QJsonArray messages = server.lastRequest().json().value("messages").toArray();
    EXPECT_TRUE(messages.at(0).toObject().value("content").toString().contains(QStringLiteral("Answer like a pirate.")))
        << messages.at(0).toObject().value("content").toString().toStdString();
    EXPECT_EQ(messages.at(1).toObject().value("content").toString(), QStringLiteral("please write this down"));

    // Taken down from the user's side inwards: the page, then the coordinator after its own
    // shutdown has run, while the provider and clipboard they point to still exist. Background
    // work is waited for last.
    page.reset();
    runTask(appState->prepareForTermination());
    appState.reset();
    waitForBackgroundWork();
}
