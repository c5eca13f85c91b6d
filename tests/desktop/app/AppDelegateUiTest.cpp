/*
 * Exercises AppDelegate, mostly without a coordinator, over a real SQLite library in a temporary
 * directory, while keys, volume, preferences, clipboard and quitting are fakes or recorders. The
 * fixture owns what the delegate points to; services() hands it over and launched() performs the
 * start steps in their order. Tests then call the delegate or emit signals from the fakes, and
 * read the outcome from menu entries found by object name, from a second database connection, from
 * the captured log or from counters. Work the delegate puts off to a later event loop turn is
 * awaited with test::waitUntil. The last test uses a CoordinatorRig and a tray host in another
 * process to count the menu messages a whole dictation causes.
 */
#include "core/Log.h"
#include "desktop/app/AppDelegate.h"
#include "desktop/model/AppSettings.h"
#include "desktop/model/LibraryIndex.h"
#include "desktop/model/ModelContainer.h"
#include "desktop/model/Recording.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/pipeline/HotKeyManager.h"
#include "desktop/pipeline/SystemVolumeController.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/StoreFailureAlert.h"
#include "desktop/ui/tray/StatusItemController.h"
#include "platform/keys/FakeHotKeyEventSource.h"
#include "platform/prefs/FakePreferences.h"
#include "platform/store/SqliteDatabase.h"
#include "platform/volume/FakeVolumeBackend.h"
#include "support/CoordinatorRig.h"
#include "support/GatedTranscriber.h"
#include "support/OnboardingFixture.h"
#include "support/ShellSupport.h"
#include "support/TestSupport.h"
#include "support/TrayHostProcess.h"

#include <QAction>
#include <QCoro/QCoroSignal>
#include <QElapsedTimer>
#include <QMenu>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

using namespace quilo;

namespace {
const platform::OutputDevice kSpeakers{3, QStringLiteral("speakers")};

// Member order matters here: prefs, the runtime and settings come before the engine that refers to
// them, and source and trust before keys. The delegates are locals of the tests, so they are gone
// before the services they hold pointers to.
class AppDelegateTest : public ::testing::Test {
protected:
    AppDelegateTest()
    {
        gated.gateLoads = false;
        volumeBackend.addDevice(kSpeakers, false);
        volumeBackend.setDefault(kSpeakers);
        auto opened = ModelContainer::open(storeDir.path() + QStringLiteral("/library.sqlite"));
        container = std::move(*opened);
        // Stores one settings row with a fixed language before a delegate exists, so the SQL
        // statements on app_settings in the tests have a row to read or damage.
        AppSettings record = AppSettings::makeDefault();
        record.language = QStringLiteral("en");
        container->mainContext().insert(record);
        EXPECT_TRUE(container->mainContext().save().has_value());
    }

    // Most entries are pointers to fixture members, so a delegate must not outlive the fixture.
    // Quitting only raises a counter, which lets a test go on after the quit and see whether it
    // happened twice. Tests that need more callbacks add them to the returned value before
    // building their delegate.
    AppDelegate::Services services()
    {
        AppDelegate::Services s;
        s.hotKeys = &keys;
        s.engineSettings = &engine;
        s.settings = &settings;
        s.defaults = &prefs;
        s.volume = &volume;
        s.recordingsDirectory = [this]() -> std::expected<QString, QString> { return recordingsDir.path(); };
        s.makeStatusItem = [] { return std::make_unique<StatusItemController>(StatusItemController::Tray::none); };
        s.copyText = [this](const QString& text) { copied << text; };
        s.quitApplication = [this] { ++quits; };
        return s;
    }

    // A delegate as the launch wiring leaves it, without a coordinator.
    std::unique_ptr<AppDelegate> launched()
    {
        auto delegate = std::make_unique<AppDelegate>(services());
        delegate->applicationWillFinishLaunching();
        delegate->applicationDidFinishLaunching();
        // The container has to be in place before configure(), which connects the delegate to what
        // was assigned to it. A delegate that stops after applicationDidFinishLaunching() has a
        // menu too, but its status line shows just the program's name.
        delegate->modelContainer = container.get();
        delegate->configure();
        return delegate;
    }

    // Writes over a connection of its own, past the container's context, so to the library the
    // change looks like one made by another program. A failed assertion leaves only this helper,
    // not the calling test.
    void execute(const QString& sql)
    {
        auto db = platform::SqliteDatabase::open(container->storePath(), platform::SqliteDatabase::OpenMode::readWrite);
        ASSERT_TRUE(db.has_value());
        ASSERT_TRUE((*db)->execute(sql).has_value()) << sql.toStdString();
    }

    // Returns the first column of each row as text, which is why tests join several columns with
    // || into one. A statement that cannot be prepared, or a step that fails, ends the list early,
    // so it shows as a mismatch with the expected rows.
    QStringList query(const QString& sql)
    {
        QStringList values;
        auto db = platform::SqliteDatabase::open(container->storePath(), platform::SqliteDatabase::OpenMode::readOnly);
        auto statement = (*db)->prepare(sql);
        while (statement && statement->step().value_or(false)) values << statement->columnText(0);
        return values;
    }

    void addRecordings(const QStringList& contents)
    {
        ModelContext& context = container->mainContext();
        // Gives the recordings times one second apart, starting ten minutes ago, so that the order
        // is definite and the last text in the list is the newest. With 22 texts the last one lies
        // 579 seconds back, still in the past.
        const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-600);
        for (qsizetype i = 0; i < contents.size(); ++i) {
            Recording r = Recording::make(contents[i], QStringLiteral("en"));
            r.createdAt = start.addSecs(i);
            context.insert(r);
        }
        ASSERT_TRUE(context.save().has_value());
    }

    // Looks the entry up afresh on each call, so the tests need not keep a QAction across a menu
    // rebuild. The result is null when no entry has that name.
    static QAction* action(AppDelegate& delegate, const QString& name)
    {
        return delegate.menu()->findChild<QAction*>(name);
    }

    QTemporaryDir storeDir, recordingsDir;
    test::ScopedXdgHome home;
    platform::FakePreferences prefs;
    test::GatedTranscribers gated;
    TranscriptionRuntime runtime = gated.makeRuntime();
    SettingsManager settings;
    // The language is read through the callback when the engine asks for it, so a later sync of
    // the settings reaches the engine without a new object.
    EngineSettings engine{prefs, runtime, [this] { return settings.currentLanguage(); }};
    std::shared_ptr<platform::FakeHotKeyEventSource> source = std::make_shared<platform::FakeHotKeyEventSource>();
    std::shared_ptr<platform::FakeAccessibilityTrust> trust = std::make_shared<platform::FakeAccessibilityTrust>();
    HotKeyManager keys{source, trust, &prefs};
    platform::FakeVolumeBackend volumeBackend;
    SystemVolumeController volume{volumeBackend,
                                  [this]() -> std::expected<QString, QString> { return recordingsDir.path(); }};
    std::unique_ptr<ModelContainer> container;
    QStringList copied;
    int quits = 0;
    LogCapture capture;
};
}  // namespace

TEST(StatusLine, FollowsTheCoordinatorAndTheEngine)
{
    using Status = AppState::RecordingStatus;
    using Prep = EngineSettings::PreparationState;
    struct Case {
        Status status;
        Prep preparation;
        QString shown;
    };
    // The rows fix the precedence. The coordinator's own error text wins even over a failed
    // engine; a failed engine replaces the idle and the processing text, but not that of a
    // recording under way; an engine that is loading or not yet prepared leaves the idle line at
    // ready.
    const Case cases[] = {
        {Status::idle(), Prep::failed("m"), uiText("error_engine_unavailable")},
        {Status::processing(), Prep::failed("m"), uiText("error_engine_unavailable")},
        {Status::idle(), Prep::ready("m"), uiText("status_ready")},
        {Status::idle(), Prep::loading("m"), uiText("status_ready")},
        {Status::idle(), Prep::idle(), uiText("status_ready")},
        {Status::recording(), Prep::failed("m"), uiText("status_recording")},
        {Status::recording(), Prep::ready("m"), uiText("status_recording")},
        {Status::processing(), Prep::loading("m"), uiText("status_processing")},
        {Status::error(QStringLiteral("The microphone is gone")), Prep::failed("m"),
         QStringLiteral("The microphone is gone")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(statusLineText(c.status, c.preparation), c.shown) << c.status.description().toStdString();
}

TEST_F(AppDelegateTest, LaunchSweepsAbandonedRecordingsAndInstallsTheTap)
{
    // All three names end in .m4a, so the sweep has to go by the start of the name: keep.m4a must
    // survive.
    for (const char* name : {"quilo_recording_1.m4a", "quilo_recording_2.m4a", "keep.m4a"}) {
        QFile file(recordingsDir.path() + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // No container and no configure() here: the sweep, the tap and the permission watch must not
    // depend on them.
    auto delegate = std::make_unique<AppDelegate>(services());
    delegate->applicationDidFinishLaunching();
    EXPECT_EQ(QDir(recordingsDir.path()).entryList(QDir::Files), QStringList{"keep.m4a"});
    EXPECT_TRUE(keys.isTapInstalled());
    EXPECT_TRUE(keys.hasWatchdog());
    EXPECT_TRUE(delegate->isPermissionWatchRunning());
    ASSERT_TRUE(delegate->menu());
    // Before the wiring the status line is the program's name.
    EXPECT_EQ(action(*delegate, "trayStatusLine")->text(), QStringLiteral("Quilo"));
}

TEST_F(AppDelegateTest, CapabilityWatchRemovesAndRestoresTheTap)
{
    auto delegate = launched();
    ASSERT_TRUE(keys.isTapInstalled());
    // The tests call the check themselves instead of waiting for the watch's timer. The first tick
    // logs the grant although the tap is already installed, which accounts for one of the two
    // granted lines counted at the end.
    delegate->checkAccessibility();  // first tick, already granted
    EXPECT_TRUE(capture.contains("Accessibility permission granted, FN key active"));

    // The delegate's keys share this trust object, so the next check reads the new status.
    trust->status = {false, QStringLiteral("no RECORD extension")};
    delegate->checkAccessibility();
    EXPECT_FALSE(keys.isTapInstalled());
    EXPECT_FALSE(source->isRunning());
    EXPECT_TRUE(capture.contains("Accessibility permission revoked, FN key disabled"));
    delegate->checkAccessibility();  // no change, nothing happens
    // Two checks have seen the missing permission, but only the change from granted to revoked is
    // logged.
    EXPECT_EQ(capture.messages(LogCategory::hotkey).filter("revoked").size(), 1);

    trust->status = {true, {}};
    delegate->checkAccessibility();
    EXPECT_TRUE(keys.isTapInstalled());
    EXPECT_TRUE(source->isRunning());
    EXPECT_TRUE(keys.hasWatchdog());
    EXPECT_TRUE(keys.isSetup());
    // One line from the first tick and one from the return of the permission.
    EXPECT_EQ(capture.messages(LogCategory::hotkey).filter("granted, FN key active").size(), 2);
}

TEST_F(AppDelegateTest, CapabilityMissingAtLaunchIsPickedUpWhenItAppears)
{
    trust->status = {false, QStringLiteral("Wayland session")};
    auto delegate = launched();
    EXPECT_FALSE(keys.isTapInstalled());
    delegate->checkAccessibility();  // first tick: not granted, only noted
    EXPECT_FALSE(keys.isTapInstalled());
    // The tap was never installed in this run, so this covers a first installation by the watch
    // rather than a restored one.
    trust->status = {true, {}};
    delegate->checkAccessibility();
    EXPECT_TRUE(keys.isTapInstalled());
}

TEST_F(AppDelegateTest, MenuIsRebuiltOnEveryChangeItShows)
{
    auto delegate = launched();
    // Attached after the launch, so the rebuilds of the start itself are not counted. The count
    // then runs 2 for the icon requests, 3 with the failed engine, 4 with the second configure(),
    // and stays at 4 when the same failure is reported again.
    QSignalSpy rebuilt(delegate.get(), &AppDelegate::menuRebuilt);
    // Every icon request counts, even one the icon ignores.
    delegate->statusItemController()->setState(StatusVisualState::error);
    delegate->statusItemController()->setState(StatusVisualState::idle);
    EXPECT_EQ(rebuilt.count(), 2);
    // The engine failing to prepare (no model installed) changes its state.
    test::runTask(engine.prepareIfNeeded());
    EXPECT_EQ(engine.preparationState().kind, EngineSettings::PreparationState::Kind::failed);
    EXPECT_EQ(rebuilt.count(), 3);
    // Configuring again subscribes no second time.
    delegate->configure();
    // The one rebuild added here is configure()'s own.
    EXPECT_EQ(rebuilt.count(), 4);
    test::runTask(engine.prepareIfNeeded());  // same state again: no change, no rebuild
    EXPECT_EQ(rebuilt.count(), 4);
    // A language chosen on another page shows in the menu.
    test::runTask(engine.refreshLanguageAvailability());
    EXPECT_EQ(action(*delegate, "trayLanguageItem")->text(), QStringLiteral("English"));
    AppSettings record = AppSettings::makeDefault();
    record.language = QStringLiteral("de");
    // The record goes to the mirror only and is never inserted into the container, so the German
    // title can come from nowhere but settings.
    settings.sync(record, {});
    EXPECT_EQ(action(*delegate, "trayLanguageItem")->text(), QStringLiteral("German"));
}

TEST_F(AppDelegateTest, RecentLanguagesComeFromTheMirrorSoADamagedRecordIsNeverReplacedByTheMenu)
{
    AppSettings record = AppSettings::resolve(container->mainContext());
    // The mirror gets good values before the stored row is damaged, so the menu has everything it
    // needs without reading the row.
    record.language = QStringLiteral("en");
    record.recentLanguages = {QStringLiteral("en")};
    settings.sync(record, {});
    auto delegate = launched();
    // Damages the list and sets the language to a marker. A rebuild that resolved the row and
    // wrote defaults in its place would change at least one of the two columns.
    execute(QStringLiteral("UPDATE app_settings SET recent_languages = 'not a list', language = 'kept'"));
    for (int i = 0; i < 3; ++i) delegate->rebuildMenu();
    EXPECT_EQ(query(QStringLiteral("SELECT language || '|' || recent_languages FROM app_settings")),
              QStringList{"kept|not a list"});
    // The missing line shows that the rebuilds did not even run into the damaged record.
    EXPECT_FALSE(capture.contains("AppSettings corrupted"));
}

TEST_F(AppDelegateTest, RecentDictationsAreCopiedAndTheLastIsSavedAsANoteOnce)
{
    auto delegate = launched();
    // With no recordings the save entry exists but is disabled, while the submenu is left out
    // altogether.
    EXPECT_FALSE(action(*delegate, "traySaveLastToNotes")->isEnabled());
    EXPECT_EQ(delegate->menu()->findChild<QMenu*>("trayRecentDictations"), nullptr);

    QStringList contents;
    // Two more than the menu lists: numbers 21 down to 2 are shown, and 0 and 1 drop off the end.
    for (int i = 0; i < 22; ++i) contents << QStringLiteral("dictation number %1").arg(i);
    addRecordings(contents);
    delegate->rebuildMenu();
    auto* recent = delegate->menu()->findChild<QMenu*>("trayRecentDictations");
    ASSERT_TRUE(recent);
    ASSERT_EQ(recent->actions().size(), 20);
    // The full text travels in the entry's data, apart from the title, which is shortened for long
    // texts. These texts have at most 19 characters, so here the two are equal.
    EXPECT_EQ(recent->actions().first()->data().toString(), QStringLiteral("dictation number 21"));
    EXPECT_EQ(recent->actions().last()->data().toString(), QStringLiteral("dictation number 2"));
    EXPECT_EQ(recent->actions().first()->text(), QStringLiteral("dictation number 21"));

    // Index 1 is the second newest, number 20, which shows that an entry copies its own text and
    // not simply the latest. The copy may happen on a later turn, hence the wait.
    recent->actions().at(1)->trigger();
    ASSERT_TRUE(test::waitUntil([&] { return !copied.isEmpty(); }));
    EXPECT_EQ(copied, QStringList{"dictation number 20"});

    // Saved twice on purpose: the second call must find the note that is already there and add
    // none.
    delegate->saveLastToNotes();
    delegate->saveLastToNotes();
    EXPECT_EQ(query("SELECT content FROM note"), QStringList{"dictation number 21"});
    // SQLite yields 1 for a true comparison, so this checks that the note refers to the very
    // recording it was made from.
    EXPECT_EQ(
        query("SELECT n.source_recording_id = r.id FROM note n, recording r WHERE r.content = 'dictation number 21'"),
        QStringList{"1"});
    EXPECT_FALSE(capture.contains("saveLastToNotes: failed"));
}

// A write a menu entry asked for that the library does not keep, as the user
// meets it (a file size limit, another file in the library's place): logged,
// and told over the main window (the menu has no place of its own), what was
// not saved, why in plain words, then the store's own words.
TEST_F(AppDelegateTest, StoreFailuresAreToldOverTheWindowAndLoseNothing)
{
    using test::StoreFault;
    // Without the refreshed availability the language entry would have no settled list to take its
    // title from, and the title is checked after each failure.
    test::runTask(engine.refreshLanguageAvailability());
    auto delegate = launched();
    QWidget window;
    delegate->mainWindow = &window;
    addRecordings({QStringLiteral("only one")});
    for (const auto kind : {StoreFault::Kind::fileSizeLimit, StoreFault::Kind::replacedFile}) {
        SCOPED_TRACE(StoreFault::name(kind));
        {
            // The inner block limits the fault to the one action and its message, so that the
            // queries afterwards read the library undisturbed.
            StoreFault fault(kind, container->storePath());
            delegate->saveLastToNotes();
            test::expectStoreFailureTold(&window, "tray.failure", "save_last_failed", uiText("save_last_failed_detail"),
                                         fault);
        }
        EXPECT_TRUE(capture.contains("saveLastToNotes: failed - "));
        EXPECT_EQ(query("SELECT count(*) FROM note"), QStringList{"0"});
        // The refused note must not stay pending in the context either, or the next save that
        // works would store it along with its own changes.
        EXPECT_FALSE(container->mainContext().hasChanges());

        {
            StoreFault fault(kind, container->storePath());
            delegate->selectLanguage(QStringLiteral("de"));
            test::expectStoreFailureTold(&window, "tray.failure", "language_save_failed",
                                         uiText("language_save_failed_detail"), fault);
        }
        EXPECT_TRUE(capture.contains("selectLanguage: failed to save - "));
        // The store and the menu must agree on the old language: a title that had already switched
        // to German would show a choice that was not kept.
        EXPECT_EQ(query("SELECT language FROM app_settings"), QStringList{"en"});
        EXPECT_EQ(action(*delegate, "trayLanguageItem")->text(), QStringLiteral("English"));
    }
    // Saved, a note says nothing; nor does one that is there already.
    delegate->saveLastToNotes();
    // The same recording again: neither the first save nor this repeated one may open a message,
    // and there is still one note.
    delegate->saveLastToNotes();
    EXPECT_EQ(query("SELECT content FROM note"), QStringList{"only one"});
    EXPECT_EQ(window.findChild<QMessageBox*>(), nullptr);

    // A recording that cannot be read: the menu shows none and offers no save,
    // once the rows another program wrote are read again (beside the main thread).
    execute(QStringLiteral("UPDATE recording SET created_at = 'soon'"));
    delegate->rebuildMenu();
    // The re-read runs beside the main thread, so the submenu disappears some turns after the
    // rebuild and not within it.
    EXPECT_TRUE(
        test::waitUntil([&] { return delegate->menu()->findChild<QMenu*>("trayRecentDictations") == nullptr; }));
    EXPECT_FALSE(action(*delegate, "traySaveLastToNotes")->isEnabled());
    // Leaving a recording out of the menu must not remove its row.
    EXPECT_EQ(query("SELECT content FROM recording"), QStringList{"only one"});
}

// Recordings that cannot be read, the newest among them, are left out of the
// menu; the others are listed and the newest of them is saved as a note.
TEST_F(AppDelegateTest, DamagedRecordingsHideNoOtherFromTheMenu)
{
    auto delegate = launched();
    // The order is by age, oldest first, so damaged rows alternate with readable ones and one of
    // them is the newest of all.
    addRecordings({QStringLiteral("oldest"), QStringLiteral("damaged older"), QStringLiteral("newest readable"),
                   QStringLiteral("damaged newest")});
    // The two rows are damaged in different columns, the id and the time, so that neither kind of
    // unreadable value can hide the readable rows.
    execute(QStringLiteral("UPDATE recording SET id = 'not-a-uuid' WHERE content = 'damaged older'"));
    execute(QStringLiteral("UPDATE recording SET created_at = 'soon' WHERE content = 'damaged newest'"));
    delegate->rebuildMenu();
    // Written by another program: read again beside the main thread, and the menu rebuilt then.
    ASSERT_TRUE(test::waitUntil([&] { return !RecordingIndex::of(container->mainContext()).isReading(); }));
    // Fetched only once the reading has ended, because the rebuild that follows it decides what
    // the submenu holds.
    auto* recent = delegate->menu()->findChild<QMenu*>("trayRecentDictations");
    ASSERT_TRUE(recent);
    QStringList listed;
    for (QAction* entry : recent->actions()) listed << entry->data().toString();
    EXPECT_EQ(listed, (QStringList{"newest readable", "oldest"}));
    EXPECT_TRUE(action(*delegate, "traySaveLastToNotes")->isEnabled());
    // The newest row of all is unreadable, so saving has to pass over it and take the newest one
    // that can be read, just as the list does.
    delegate->saveLastToNotes();
    EXPECT_EQ(query("SELECT content FROM note"), QStringList{"newest readable"});
    EXPECT_FALSE(capture.contains("saveLastToNotes: failed"));
}

TEST_F(AppDelegateTest, ChoosingALanguageSavesSyncsRebuildsAndPrepares)
{
    // The default model is multilingual: every language is offered.
    test::runTask(engine.refreshLanguageAvailability());
    auto delegate = launched();
    QWidget window;
    delegate->mainWindow = &window;
    QSignalSpy rebuilt(delegate.get(), &AppDelegate::menuRebuilt);
    const auto languageTitle = [&] { return action(*delegate, "trayLanguageItem")->text(); };
    EXPECT_EQ(languageTitle(), QStringLiteral("English"));
    delegate->selectLanguage(QStringLiteral("de"));
    delegate->selectLanguage(QStringLiteral("fr"));
    // The latest choice goes to the front of the recent list: choosing de and then fr gives fr,
    // de. The English the row began with was never chosen here and does not appear.
    EXPECT_EQ(query("SELECT language || '|' || recent_languages FROM app_settings"), QStringList{R"(fr|["fr","de"])"});
    EXPECT_EQ(settings.currentLanguage(), QStringLiteral("fr"));
    EXPECT_EQ(settings.recentLanguages(), (QStringList{"fr", "de"}));
    // At least one rebuild for each choice. There may be more, because a change of the engine's
    // state rebuilds the menu as well.
    EXPECT_GE(rebuilt.count(), 2);
    EXPECT_EQ(languageTitle(), QStringLiteral("French"));
    // Any state other than idle will do: what matters is that the choice set off a preparation,
    // not how it ended.
    EXPECT_TRUE(test::waitUntil([&] {
        return engine.preparationState().kind != EngineSettings::PreparationState::Kind::idle;
    })) << "an engine preparation was started";

    // A refused save is logged and told; the mirror and the menu keep the stored language.
    execute(QStringLiteral(
        "CREATE TRIGGER refuse_settings BEFORE UPDATE ON app_settings BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    // The trigger makes SQLite abort each update of the settings row, so the save fails in the
    // database itself while reading still works.
    delegate->selectLanguage(QStringLiteral("en"));
    EXPECT_TRUE(capture.contains("selectLanguage: failed to save - "));
    EXPECT_NE(window.findChild<QMessageBox*>(QStringLiteral("tray.failure")), nullptr);
    // The mirror may change only after the save has succeeded; otherwise the program would run in
    // English while the stored row still says French.
    EXPECT_EQ(settings.currentLanguage(), QStringLiteral("fr"));
    EXPECT_EQ(languageTitle(), QStringLiteral("French"));
    EXPECT_EQ(query("SELECT language FROM app_settings"), QStringList{"fr"});
}

TEST_F(AppDelegateTest, KeyGesturesReachTheWritingToolSeamsOnALaterTurn)
{
    auto delegate = launched();
    QStringList calls;
    delegate->onOptionSpace = [&] { calls << "option space"; };
    delegate->onCharacterTyped = [&](const QString& text) { calls << "typed " + text; };
    delegate->onTextInputReset = [&] { calls << "reset"; };
    // Both numbers are passed on unchanged: client 5 with tag 2 has to arrive as "mark 5 2".
    delegate->onKeyStreamMark = [&](quint64 client, quint32 tag) {
        calls << QStringLiteral("mark %1 %2").arg(client).arg(tag);
    };
    Q_EMIT keys.optionSpace();
    Q_EMIT keys.characterTyped(QStringLiteral("é"));
    Q_EMIT keys.keyStreamMarked(5, 2);
    Q_EMIT keys.textInputReset();
    // Nothing may have been called yet: the signals are delivered through the event loop, not
    // inside the emit.
    EXPECT_TRUE(calls.isEmpty());
    // Waits for all four before comparing, since the order is checked too and must be that of the
    // signals, with the typed text and the mark in between.
    ASSERT_TRUE(test::waitUntil([&] { return calls.size() == 4; }));
    EXPECT_EQ(calls, (QStringList{"option space", "typed é", "mark 5 2", "reset"}));
    // Without a coordinator the dictation gestures only log.
    Q_EMIT keys.fnKeyDown();
    Q_EMIT keys.fnKeyUp();
    EXPECT_TRUE(test::waitUntil([&] { return capture.contains("fn key UP - stopping recording"); }));
}

TEST_F(AppDelegateTest, TerminationWithoutACoordinatorIsImmediateAndCleansUpOnce)
{
    auto delegate = launched();
    // Leaves a muted device, an installed tap and a spinning icon behind, so that the clean-up has
    // something to undo in each place.
    const auto session = volume.beginMuteSession(true);
    ASSERT_TRUE(session);
    ASSERT_TRUE(volumeBackend.muted(kSpeakers.name));
    delegate->statusItemController()->setState(StatusVisualState::processing);

    // With no coordinator and nothing pending there is no reason to wait, so the reply is
    // immediate. The two quit requests after it must still lead to one quit and one clean-up line.
    EXPECT_EQ(delegate->applicationShouldTerminate(), AppDelegate::TerminateReply::now);
    delegate->requestQuit();
    delegate->requestQuit();
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(volumeBackend.muted(kSpeakers.name));
    EXPECT_FALSE(volume.activeSessionID());
    EXPECT_FALSE(keys.isTapInstalled());
    EXPECT_FALSE(delegate->isPermissionWatchRunning());
    EXPECT_FALSE(delegate->statusItemController()->isSpinning());
    EXPECT_EQ(capture.messages(LogCategory::app).filter("terminated cleanly").size(), 1);
}

// A key on its way to the keyring when the user quits: the quit waits for it
// to land, and for a keyring that does not answer no longer than its bound.
TEST_F(AppDelegateTest, AQuitWaitsForAKeyOnItsWayToTheKeyringWithinABound)
{
    // Shared by both blocks through the callback: the first clears it to let the quit through, the
    // second leaves it set so that only the time limit can end the wait.
    bool pending = true;
    auto withServices = [&] {
        AppDelegate::Services s = services();
        s.keyringWritesPending = [&pending] { return pending; };
        auto delegate = std::make_unique<AppDelegate>(std::move(s));
        delegate->applicationWillFinishLaunching();
        delegate->applicationDidFinishLaunching();
        return delegate;
    };
    {
        auto delegate = withServices();
        EXPECT_EQ(delegate->applicationShouldTerminate(), AppDelegate::TerminateReply::later);
        delegate->requestQuit();
        // The condition is never true, so this merely runs the event loop for 300 ms and gives a
        // quit that came too early the chance to show.
        test::waitUntil([] { return false; }, std::chrono::milliseconds(300));
        EXPECT_EQ(quits, 0) << "the key is still on its way";
        pending = false;
        EXPECT_TRUE(test::waitUntil([&] { return quits == 1; }));
    }
    {
        pending = true;
        auto delegate = withServices();
        QElapsedTimer timer;
        timer.start();
        delegate->requestQuit();
        // The counter carries on from the first block, so this second quit brings it to 2. The 30
        // seconds only keep a hanging test from running on.
        ASSERT_TRUE(test::waitUntil([&] { return quits == 2; }, std::chrono::seconds(30)));
        // Allows 100 ms for timer inaccuracy: with the 3 seconds named in the log line, at least
        // 2900 ms must have passed.
        EXPECT_GE(timer.elapsed(), std::chrono::milliseconds(AppDelegate::kKeyringQuitWait).count() - 100);
        EXPECT_TRUE(capture.contains("waiting up to 3 s for the keyring"));
    }
}

// A choice the preferences file does not take at quit: the user who quits
// is told and may try again; a signal or the end of the session asks nobody,
// notes the choice for the next start and ends, also while the user is being
// asked already.
TEST_F(AppDelegateTest, AQuitFromASignalOrTheSessionsEndAsksNobodyAndNotesWhatWasNotSaved)
{
    const QString modelKey = QStringLiteral("quilo.ai.field.customOpenAI.model");
    int saves = 0, told = 0;
    QStringList noted;
    QTimer never;  // the user who is asked does not answer
    auto withServices = [&] {
        AppDelegate::Services s = services();
        // Each attempt to save fails with the same problem, which names the one preference that
        // could not be written.
        s.saveUnsavedPreferences = [&]() -> std::optional<platform::PreferencesProblem> {
            ++saves;
            return platform::PreferencesProblem{platform::PreferencesProblem::Kind::notSaved,
                                                QStringLiteral("/prefs.json"),
                                                {},
                                                QStringLiteral("No space left on device"),
                                                platform::PreferencesProblem::Cause::noSpace,
                                                {modelKey}};
        };
        s.tellUnsavedPreferences = [&](QWidget*, platform::PreferencesProblem) -> QCoro::Task<bool> {
            ++told;
            // This timer is never started, so the coroutine stays suspended here and the question
            // remains open for the rest of the block.
            co_await qCoro(&never, &QTimer::timeout);
            co_return false;
        };
        s.noteUnsavedPreferences = [&](const platform::PreferencesProblem& problem) { noted += problem.unsaved; };
        return std::make_unique<AppDelegate>(std::move(s));
    };
    using Request = AppDelegate::QuitRequest;
    {
        SCOPED_TRACE("a signal");
        auto delegate = withServices();
        delegate->requestQuit(Request::unattended);
        // Checked without running the event loop: an unattended quit must be complete when the
        // call returns.
        EXPECT_EQ(quits, 1);
        EXPECT_EQ(saves, 1) << "tried once more";
        EXPECT_EQ(told, 0);
        EXPECT_EQ(noted, QStringList{modelKey});
    }
    {
        SCOPED_TRACE("the user quits, and the session ends while they are asked");
        // Only the list is cleared. The quit counter goes on from 1, which is why the checks below
        // expect first 1 and then 2.
        noted.clear();
        auto delegate = withServices();
        delegate->requestQuit(Request::byUser);
        ASSERT_TRUE(test::waitUntil([&] { return told == 1; }));
        EXPECT_EQ(quits, 1) << "waits for the user";
        EXPECT_TRUE(noted.isEmpty());
        // The second request arrives while the question is still open. It must neither wait for
        // the answer nor ask again: it notes the unsaved key and ends at once.
        delegate->requestQuit(Request::unattended);
        EXPECT_EQ(quits, 2);
        EXPECT_EQ(noted, QStringList{modelKey});
        EXPECT_EQ(told, 1);
    }
}

// Text on its way into another application when the program is asked to
// quit: nothing new starts, and the quit waits until it is in (within its
// bound), by every road.
TEST_F(AppDelegateTest, AQuitWaitsForTheTextUnderWayAndStopsNewInsertions)
{
    for (const auto request : {AppDelegate::QuitRequest::byUser, AppDelegate::QuitRequest::unattended}) {
        SCOPED_TRACE(request == AppDelegate::QuitRequest::byUser ? "by the user" : "by a signal");
        bool inserting = true;
        int stops = 0;
        AppDelegate::Services s = services();
        s.insertionsUnderWay = [&] { return inserting; };
        s.stopInsertions = [&] { ++stops; };
        // The fixture's counter runs on through both rounds, from 0 to 1 and from 1 to 2, so each
        // round compares with its own starting value.
        const int before = quits;
        AppDelegate delegate(std::move(s));
        delegate.requestQuit(request);
        // A lower bound only, since a repeated request may stop the insertions again.
        EXPECT_GE(stops, 1);
        test::waitUntil([] { return false; }, std::chrono::milliseconds(300));
        EXPECT_EQ(quits, before) << "the text is still on its way";
        // Impatience must not shorten the wait: quitting now would cut off text that has only
        // partly arrived in the other application.
        delegate.requestQuit(request);
        EXPECT_EQ(quits, before) << "a second request does not cut it short";
        inserting = false;
        EXPECT_TRUE(test::waitUntil([&] { return quits == before + 1; }));
    }
}

TEST_F(AppDelegateTest, ShowInDockStoresThePreferenceAndBringsTheWindowForward)
{
    auto delegate = launched();
    QWidget window;
    delegate->mainWindow = &window;
    delegate->setShowInDock(false);
    EXPECT_EQ(prefs.boolValue(QStringLiteral("quilo.app.showInDock")), std::optional<bool>(false));
    EXPECT_FALSE(window.isVisible()) << "shown on a later turn";
    EXPECT_TRUE(test::waitUntil([&] { return window.isVisible(); }));
    // Without a tray the window keeps its taskbar entry whatever the preference says.
    EXPECT_TRUE(delegate->mainWindowInTaskbar());

    // The settings page writes the preference itself; the window follows the same way.
    window.hide();
    prefs.setValue(QStringLiteral("quilo.app.showInDock"), true);
    EXPECT_TRUE(test::waitUntil([&] { return window.isVisible(); }));

    // Minimizing can take effect later than the call, so the test waits for it; otherwise the last
    // check could pass before the window was ever minimized.
    window.showMinimized();
    ASSERT_TRUE(test::waitUntil([&] { return window.isMinimized(); }));
    delegate->applicationShouldHandleReopen();
    EXPECT_TRUE(test::waitUntil([&] { return !window.isMinimized(); }));
}

TEST(TrayMenuOnTheBus, TheTrayHostHearsOfTheMenuOnlyWhenWhatItShowsChangesAndOnceAChange)
{
    // The host in a process of its own, as a desktop panel is: it asks this
    // process for the menu while the test's event loop runs.
    test::TrayHostProcess host;
    // The host has to run before the delegate is created, so that the tray item finds something to
    // register with.
    ASSERT_TRUE(host.start());
    test::ScopedXdgHome home;
    test::CoordinatorRig rig;
    // A level above silence for the fake microphone; the test later waits until the recorder's
    // peak rises above zero.
    rig.audio.config.powerSequenceDb = {-12.0f};
    constexpr quint64 kEditor = 0x600000;
    rig.frontmost->current = platform::FrontmostApplication{QStringLiteral("Gedit"), QStringLiteral("Text Editor"), 42,
                                                            kEditor | 0x12, kEditor};
    // Plays the editor's part in a paste: on the key chord, the frontmost client asks for the
    // clipboard offer. A chord without an offer is ignored.
    rig.injector->onChord = [&](platform::EditChord) {
        if (rig.clipboard->currentOffer) rig.clipboard->currentOffer->noteRequest(kEditor);
    };
    HotKeyManager keys{std::make_shared<platform::FakeHotKeyEventSource>(),
                       std::make_shared<platform::FakeAccessibilityTrust>(), &rig.preferences};
    AppDelegate::Services services;
    services.hotKeys = &keys;
    services.engineSettings = rig.engineSettings.get();
    services.settings = &rig.settings;
    services.defaults = &rig.preferences;
    services.quitApplication = [] {};
    // The multilingual default model, ready, offers every language: the menu is as long as a user's.
    test::installModel(*WhisperVariant::fromID(QString::fromLatin1(WhisperVariant::defaultID)));
    test::runTask(rig.engineSettings->prepareIfNeeded());
    ASSERT_EQ(rig.engineSettings->preparationState().kind, EngineSettings::PreparationState::Kind::ready);
    test::runTask(rig.engineSettings->refreshLanguageAvailability());
    AppDelegate delegate(services);  // the system tray, which the host provides
    delegate.applicationDidFinishLaunching();
    AppState& state = rig.makeCoordinator();
    // The coordinator, the container and the icon are all connected before configure(), which
    // subscribes to them and builds the full menu.
    delegate.appState = &state;
    delegate.modelContainer = rig.container.get();
    state.setStatusIcon(delegate.statusItemController());
    delegate.configure();
    ASSERT_TRUE(host.waitForItem()) << "no tray item registered";
    ASSERT_TRUE(host.watchMenu());
    // Opening the language submenu proves that the menu is a long one, with more than 90
    // languages, so that sending it anew at each step would be a real cost.
    const auto languages = host.menuOutline({QStringLiteral("English")});
    ASSERT_TRUE(languages);
    ASSERT_GT(languages->size(), 90);
    // Taken after the host has read the menu, so the messages of the first build do not count
    // against the dictation.
    const auto before = host.menuMessages();
    ASSERT_TRUE(before);
    // Messages since the dictation began, as {layout updates, entry updates}.
    const auto sent = [&] {
        const auto now = host.menuMessages();
        return now ? std::pair{now->layoutUpdates - before->layoutUpdates, now->itemUpdates - before->itemUpdates}
                   : std::pair{-1, -1};
    };
    // Asks the host and not the QAction, so the text compared is the one that has arrived in the
    // other process.
    const auto statusLine = [&] {
        const auto outline = host.menuOutline();
        return outline && !outline->isEmpty() ? outline->first() : QString();
    };

    // Asking again with nothing changed sends nothing.
    delegate.rebuildMenu();
    // Such an icon request rebuilds the menu inside the program even when the state stays the
    // same, yet nothing may go over the bus.
    delegate.statusItemController()->setState(StatusVisualState::idle);
    EXPECT_EQ(sent(), (std::pair{0, 0}));

    // The press: one status change.
    state.startRecording(AppState::RecordingMode::dictation);
    ASSERT_TRUE(test::waitUntil([&] { return !state.isTransitioning(); }));
    ASSERT_EQ(state.recordingStatus(), AppState::RecordingStatus::recording());
    EXPECT_EQ(statusLine(), uiText("status_recording") + " (off)");
    auto [layouts, items] = sent();
    EXPECT_LE(layouts, 1);
    // The sum is limited as well, so one status change may cost a layout update or an entry
    // update, but not both.
    EXPECT_LE(layouts + items, 1) << layouts << " layout updates, " << items << " entry updates";

    // The release: the second.
    ASSERT_TRUE(test::waitUntil([&] { return rig.recorder.peakAmplitude() > 0.0f; }));
    // Read while the recording is still active, since the key is needed after the stop to find and
    // finish the pending decode.
    const QString decode = state.activeResolution()->cacheKey();
    state.stopRecording();
    ASSERT_TRUE(test::waitUntil([&] { return rig.transcribers.hasPendingDecode(decode); }));
    EXPECT_EQ(statusLine(), uiText("status_processing") + " (off)");
    std::tie(layouts, items) = sent();
    // The counts run from the same starting point throughout, so the limit rises by one with each
    // status change.
    EXPECT_LE(layouts, 2);
    EXPECT_LE(layouts + items, 2) << layouts << " layout updates, " << items << " entry updates";

    // The text is pasted and stored, and the status is back to idle: the third.
    rig.transcribers.finishDecode(decode, QStringLiteral("Please move the meeting to Thursday."));
    ASSERT_TRUE(test::waitUntil([&] { return !state.isTransitioning(); }));
    ASSERT_EQ(state.recordingStatus(), AppState::RecordingStatus::idle());
    std::tie(layouts, items) = sent();
    EXPECT_LE(layouts, 3);
    // This step changes more than the status line: the submenu of recent dictations appears and
    // the save entry becomes available. All of it has to fit into one further message.
    EXPECT_LE(layouts + items, 3) << layouts << " layout updates, " << items << " entry updates";
    EXPECT_EQ(host.menuOutline(),
              (QStringList{uiText("status_ready") + " (off)", "-", "English >", "-", uiText("copy_recent") + " >",
                           uiText("save_last_to_notes"), "-", uiText("open_app"), "-", uiText("quit")}));
    // The title keeps the first 20 characters of the 36 dictated and adds three dots.
    EXPECT_EQ(host.menuOutline({uiText("copy_recent")}), QStringList{"Please move the meet..."});

    // The icon's own return from its green mark to idle is no status change.
    delegate.statusItemController()->transientElapsed();
    delegate.statusItemController()->setState(StatusVisualState::idle);
    // Compared with the totals of the last step, not with zero: neither count may have moved.
    EXPECT_EQ(sent(), (std::pair{layouts, items}));
}
