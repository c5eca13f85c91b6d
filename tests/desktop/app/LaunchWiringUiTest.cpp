/*
 * Runs LaunchWiring against a store on disk and checks what it leaves in the coordinator, the
 * delegate, the tray menu, the log and the database. The fixture builds the container, the
 * launched delegate, the coordinator and then the wiring, but leaves launchWiring() to each test,
 * so that a test can alter the store first. Part of the launch work ends after launchWiring()
 * returns, so the tests wait for the log line "launch steps done" before judging its results. Rows
 * are checked through a second connection, apart from the one the objects under test use.
 */
#include "core/Log.h"
#include "desktop/app/AppDelegate.h"
#include "desktop/app/LaunchWiring.h"
#include "desktop/model/LibraryIndex.h"
#include "desktop/model/ModelContainer.h"
#include "desktop/model/Recording.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/pipeline/HotKeyManager.h"
#include "desktop/pipeline/RecordingService.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/tray/StatusItemController.h"
#include "platform/audio/FakeAudioInput.h"
#include "platform/keys/FakeHotKeyEventSource.h"
#include "platform/prefs/FakePreferences.h"
#include "platform/store/SqliteDatabase.h"
#include "platform/workspace/FrontmostApplication.h"
#include "support/CoordinatorRig.h"
#include "support/GatedTranscriber.h"
#include "support/ShellSupport.h"
#include "support/TestSupport.h"
#include "transcription/WhisperModelManager.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QTemporaryDir>
#include <QThreadPool>
#include <gtest/gtest.h>

using namespace quilo;

namespace {
class LaunchWiringTest : public ::testing::Test {
protected:
    LaunchWiringTest()
    {
        // container is a reference to rig.container, so this fills the rig's own pointer, before
        // rig.services() is asked for below.
        container = std::move(*makeSharedModelContainer());
        AppDelegate::Services s;
        s.hotKeys = &keys;
        s.engineSettings = &engine;
        s.settings = &settings;
        s.defaults = &prefs;
        s.makeStatusItem = [] { return std::make_unique<StatusItemController>(StatusItemController::Tray::none); };
        s.quitApplication = [] {};
        delegate = std::make_unique<AppDelegate>(s);
        // Nothing in s carries a coordinator, so the delegate finishes launching without one and
        // gets it from launchWiring().
        delegate->applicationDidFinishLaunching();
        AppState::Services a = rig.services();
        a.readinessFailure = {};  // the router's own check
        // Fills rig.appState, which appState refers to; the wiring below takes the raw pointer, so
        // this has to come first.
        rig.makeCoordinator(a);
        wiring = std::make_unique<LaunchWiring>(
            LaunchWiring::Objects{*container, prefs, settings, &engine, delegate.get(), appState.get()});
    }

    ~LaunchWiringTest() override
    {
        // The recorder's warm-up and the engine's preparation run on the pools:
        // let them end before the objects they work on go.
        test::waitUntil([] { return !test::backgroundWorkRunning(); });
        test::waitForBackgroundWork();
        // Delivers what the finished work has queued for the main thread while its receivers still
        // exist.
        QCoreApplication::processEvents();
        // The wiring goes first because it was given plain pointers to the delegate and the
        // coordinator.
        wiring.reset();
        appState.reset();
        delegate.reset();
        // Work started by the events or the resets above must also end before the members, the rig
        // among them, are destroyed.
        test::waitForBackgroundWork();
    }

    // Returns the first column of each row as text. The connection is its own and read-only, so it
    // sees only what has been committed. A statement that fails to prepare or step ends the loop
    // as the last row does, giving a short or empty list rather than an error.
    QStringList query(const QString& sql)
    {
        QStringList values;
        auto db = platform::SqliteDatabase::open(container->storePath(), platform::SqliteDatabase::OpenMode::readOnly);
        auto statement = (*db)->prepare(sql);
        while (statement && statement->step().value_or(false)) values << statement->columnText(0);
        return values;
    }

    // Declared first, so it is set up before the other members and outlives them.
    test::ScopedXdgHome home;
    test::CoordinatorRig rig;
    // These references point into the rig, which must therefore stay declared above them.
    platform::FakePreferences& prefs = rig.preferences;
    test::GatedTranscribers& gated = rig.transcribers;
    SettingsManager& settings = rig.settings;
    EngineSettings& engine = *rig.engineSettings;
    HotKeyManager keys{std::make_shared<platform::FakeHotKeyEventSource>(),
                       std::make_shared<platform::FakeAccessibilityTrust>(), &prefs};
    std::unique_ptr<ModelContainer>& container = rig.container;
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<AppState>& appState = rig.appState;
    std::unique_ptr<LaunchWiring> wiring;
    // As a member it exists before the constructor's body runs, so it is already there when the
    // delegate launches.
    LogCapture capture;
};
}  // namespace

TEST_F(LaunchWiringTest, StepsRunInOrderAndTolerateRepeatedAppearances)
{
    wiring->launchWiring();
    EXPECT_EQ(delegate->appState, appState.get());
    EXPECT_EQ(delegate->modelContainer, container.get());
    EXPECT_EQ(appState->modelContainer(), container.get());
    EXPECT_TRUE(appState->storeHealthy());
    EXPECT_FALSE(appState->isOnboarded());
    // With the coordinator known, the status line speaks for it.
    EXPECT_EQ(delegate->menu()->actions().first()->text(),
              statusLineText(AppState::RecordingStatus::idle(), engine.preparationState()));
    // The coordinator's icon requests reach the tray and rebuild the menu.
    QSignalSpy rebuilt(delegate.get(), &AppDelegate::menuRebuilt);
    appState->showError(QStringLiteral("Something went wrong"));
    EXPECT_EQ(delegate->statusItemController()->visualState(), StatusVisualState::error);
    EXPECT_GE(rebuilt.count(), 1);
    EXPECT_EQ(delegate->menu()->actions().first()->text(), QStringLiteral("Something went wrong"));
    appState->clearError();

    wiring->launchWiring();
    wiring->launchWiring();
    // Three runs so far: had each inserted its corrections anew, there would be 9 rows here, not
    // 3.
    EXPECT_EQ(query("SELECT count(*) FROM correction"), QStringList{"3"});
    EXPECT_EQ(query("SELECT count(*) FROM app_settings"), QStringList{"1"});
    EXPECT_TRUE(
        test::waitUntil([&] { return capture.messages(LogCategory::app).filter("launch steps done").size() == 3; }));
    EXPECT_TRUE(appState->storeHealthy());
    // The engine is watched once however often the wiring runs.
    rebuilt.clear();
    test::runTask(engine.prepareIfNeeded());
    // Had each of the three runs connected to the engine again, one change would rebuild the menu
    // three times.
    EXPECT_EQ(rebuilt.count(), 1);
    EXPECT_TRUE(gated.calls.filter("prepare").isEmpty()) << "no engine is prepared before onboarding";

    // Onboarding done and the chosen model installed: the next appearance prepares the engine.
    const QString folder = WhisperModelManager::modelFolder(engine.whisperVariant().modelVariantName);
    QDir().mkpath(folder);
    QFile model(folder + QLatin1Char('/') + engine.whisperVariant().fileName());
    ASSERT_TRUE(model.open(QIODevice::WriteOnly));
    model.write("model");
    model.close();
    QFile marker(folder + QStringLiteral("/.quilo-complete"));
    // Opening for writing creates the file; the marker stays empty, and its presence is what
    // matters.
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    {
        // The row is changed on a separate connection, closed again before the next run, so the
        // coordinator has to pick up a change it did not make.
        auto db = platform::SqliteDatabase::open(container->storePath(), platform::SqliteDatabase::OpenMode::readWrite);
        ASSERT_TRUE((*db)->execute(QStringLiteral("UPDATE app_settings SET onboarding_completed = 1")).has_value());
    }
    wiring->launchWiring();
    EXPECT_TRUE(appState->isOnboarded());
    EXPECT_TRUE(test::waitUntil([&] { return !gated.calls.filter("prepare").isEmpty(); }))
        << gated.calls.join(' ').toStdString();
}

TEST_F(LaunchWiringTest, DamagedStoreIsReportedAndTheRestStillRuns)
{
    {
        // The statement succeeds although created_at gets the text 'never' where updated_at gets a
        // number: the database file stays intact, and only this row cannot be read as a rule.
        auto db = platform::SqliteDatabase::open(container->storePath(), platform::SqliteDatabase::OpenMode::readWrite);
        ASSERT_TRUE((*db)
                        ->execute(QStringLiteral(
                            "INSERT INTO rule (id, name, target, prompt, is_enabled, created_at, updated_at)"
                            " VALUES ('0f8fad5b-d9cb-469f-a165-70867728950e', 'n', 't', 'p', 1, 'never', 0)"))
                        .has_value());
    }
    wiring->launchWiring();
    // The check runs beside the main thread; its outcome comes before the steps' last line.
    ASSERT_TRUE(test::waitUntil([&] { return capture.contains("launch steps done"); }));
    EXPECT_FALSE(appState->storeHealthy());
    EXPECT_TRUE(capture.contains(QStringLiteral("Store health check FAILED on launch \u2014 data may be corrupted")));
    const QDir backups(QFileInfo(container->storePath()).absolutePath() + QStringLiteral("/Backups"));
    // A folder that does not exist lists as empty too, so this holds whether or not Backups was
    // created.
    EXPECT_TRUE(backups.entryList(QDir::Files).isEmpty()) << "no backup of a damaged store";
    // The unreadable rules leave the mirror with none; everything else went on.
    EXPECT_TRUE(settings.rules().isEmpty());
    EXPECT_EQ(query("SELECT count(*) FROM correction"), QStringList{"3"});
    EXPECT_EQ(delegate->appState, appState.get());
    EXPECT_TRUE(capture.contains("launch steps done"));
}

// A year of dictations takes seconds to read on a busy machine, and the
// window and the tray must answer meanwhile: as the program starts, no launch
// step reads the library whole on the main thread's connection (the store
// check, the tray's newest dictations, the lists' rows), though each of them
// still reads it.
TEST_F(LaunchWiringTest, NoLaunchStepReadsTheWholeLibraryOnTheMainThread)
{
    ModelContext& context = container->mainContext();
    for (int i = 0; i < 2000; ++i) {
        Recording r = Recording::make(QStringLiteral("dictation %1 ").arg(i) + QString(1000, QChar(u'a' + i % 26)),
                                      QStringLiteral("en"));
        // Spaced a minute apart, oldest first: 2000 minutes ago for i = 0, one minute ago for i =
        // 1999.
        r.createdAt = QDateTime::currentDateTimeUtc().addSecs(-60LL * (2000 - i));
        context.insert(r);
    }
    // Its 1,048,576 letters alone fill 256 pages of 4096 bytes, so reading this one text on the
    // main connection would already break the limit below.
    Recording longest = Recording::make(QStringLiteral("the longest ") + QString(1 << 20, u'l'), QStringLiteral("en"));
    context.insert(longest);
    ASSERT_TRUE(context.save().has_value());
    const qint64 storePages = query(QStringLiteral("PRAGMA page_count")).value(0).toLongLong();
    // Guards the measurement: in a small store, a tenth of the pages would be too few to tell a
    // whole read from ordinary lookups.
    ASSERT_GT(storePages, 700);

    // As the program does before it builds its window.
    preloadLibrary(context);
    // Taken after the preload, so the pages that reads are not counted against the launch steps.
    const qint64 before = context.pagesRead();
    wiring->launchWiring();
    ASSERT_TRUE(test::waitUntil([&] { return capture.contains("launch steps done"); }, std::chrono::seconds(60)));
    // The index loads on its own schedule, so the last launch line does not prove that it has
    // finished.
    ASSERT_TRUE(test::waitUntil([&] { return !RecordingIndex::of(context).isLoading(); }, std::chrono::seconds(60)));
    QCoreApplication::processEvents();
    // Taken after the queued events have run, so their reads count, and before the checks below,
    // which may read through this context themselves.
    const qint64 read = context.pagesRead() - before;
    EXPECT_LT(read, storePages / 10) << read << " of the store's " << storePages << " pages read on the main thread";

    // Everything was read all the same: checked, backed up, listed, and in the tray.
    EXPECT_TRUE(appState->storeHealthy());
    EXPECT_TRUE(capture.contains("StoreHealthCheck: all model types OK"));
    EXPECT_TRUE(capture.contains("StoreHealthCheck: backup created at"));
    EXPECT_EQ(RecordingIndex::of(context).rows().size(), 2001);
    const QList<Recording> recent = delegate->recentRecordings();
    // The list stops at the newest 20 of the 2001 recordings.
    ASSERT_EQ(recent.size(), 20);
    EXPECT_EQ(recent.first().content, longest.content);
    QMenu* recordings = nullptr;
    for (QAction* action : delegate->menu()->actions())
        if (action->text() == uiText("copy_recent")) recordings = action->menu();
    ASSERT_NE(recordings, nullptr) << "the tray lists the newest once they are read";
    ASSERT_EQ(recordings->actions().size(), 20);
    // The title keeps the first 20 characters: "the longest " is 12, then 8 letters, then the
    // dots.
    EXPECT_EQ(recordings->actions().first()->text(), QStringLiteral("the longest llllllll..."));
}
