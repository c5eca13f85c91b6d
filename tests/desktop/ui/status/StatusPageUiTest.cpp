/*
 * Drives the status page and its language picker in real windows, against a fake secret store,
 * gated transcribers and, in most tests, fake permission probes. The fixture owns the services; a
 * test opens a page on them, changes the shared window state, the settings or the engine, and
 * reads the result back from widgets found by object name. What the page updates within the call
 * is checked directly, while checks, model work and closing windows are awaited with waitUntil.
 * Settings a page should start from are saved before it is opened.
 */
#include "desktop/ai/AIEngine.h"
#include "desktop/ai/AISettings.h"
#include "desktop/ai/KeychainStore.h"
#include "desktop/model/AppSettings.h"
#include "desktop/model/EngineSettings.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/LayoutAudit.h"
#include "desktop/ui/LibraryUiSupport.h"
#include "desktop/ui/StoreFailureAlert.h"
#include "desktop/ui/UiFixture.h"
#include "desktop/ui/status/LanguagePicker.h"
#include "desktop/ui/status/StatusPage.h"
#include "desktop/ui/status/StatusSections.h"
#include "platform/secrets/FakeSecretStore.h"
#include "support/GatedTranscriber.h"
#include "support/SoundServerTools.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <atomic>

using namespace quilo;
using namespace quilo::test;
using ui::StatusPage;
using Status = ui::MainWindowState::DictationStatus;

namespace {
// Holds what the page is given for as long as the test runs. Pages are locals of the test body, so
// they are gone before these members are destroyed, which the probes and callbacks capturing the
// fixture rely on.
class StatusPageUiTest : public UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        // The engine asks for the language through this function, so it gets what the mirror holds
        // at the time of the call, not a copy taken here. It is built after the base fixture's
        // set-up has run.
        engine = std::make_unique<EngineSettings>(enginePrefs, runtime, [this] { return mirror.currentLanguage(); });
    }

    // With realProbes the page examines the session the test runs in; without it, the microphone's
    // answer comes from micOk and accessibility is reported as granted.
    StatusPage::Services services(bool realProbes = false)
    {
        StatusPage::Services s;
        s.settings = &mirror;
        s.engineSettings = engine.get();
        s.ai = &ai;
        if (realProbes) {
            s.probes = PermissionChecker::Probes::system();
        } else {
            // micOk is read at every probe, not when the services are put together, so a change
            // takes effect at the next check. False is reported as noUsableSource.
            s.probes = {[this] {
                            return platform::MicrophoneCheck{micOk
                                                                 ? platform::MicrophoneCheck::Problem::none
                                                                 : platform::MicrophoneCheck::Problem::noUsableSource};
                        },
                        [] { return platform::AccessibilityStatus{true, {}}; }};
        }
        return s;
    }
    // Returns a page that is on screen and whose first permission check is over, so a test can
    // look at the cards at once. The failures here are EXPECTs because ASSERT macros need a
    // function that returns void.
    std::unique_ptr<StatusPage> openPage(StatusPage::Services s)
    {
        ui::PageContext pageContext{state, context(), preferences, clock()};
        auto page = std::make_unique<StatusPage>(pageContext, std::move(s));
        page->resize(900, 800);
        page->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        // Both conditions are needed: not checking would also be true of a page that has not begun
        // its first check.
        EXPECT_TRUE(waitUntil([&] { return page->permissions().hasChecked() && !page->permissions().isChecking(); }));
        return page;
    }
    // Tells whether the widget would show with the page itself shown, so a hidden parent in
    // between counts as hidden. A name that matches nothing also gives false.
    static bool shown(QWidget* page, const char* name)
    {
        QWidget* w = page->findChild<QWidget*>(QString::fromLatin1(name));
        return w && w->isVisibleTo(page);
    }
    // The label has to exist, since the result of the search is used without a check.
    static QString heroTitle(QWidget* page)
    {
        return page->findChild<QLabel*>(QStringLiteral("status.hero.title"))->text();
    }
    // Sends the signal Qt gives when the program becomes active, without needing a window manager
    // to move the focus. The application's own state value is not changed by this.
    static void activateApplication() { Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive); }
    // Sends a real mouse click, so a disabled button does not react, then runs the events it
    // queued. A missing button fails the test, but the ASSERT leaves just this helper and the
    // caller goes on.
    void click(QWidget* root, const char* name)
    {
        auto* button = root->findChild<QAbstractButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
        QCoreApplication::processEvents();
    }

    // The order of these members matters, as each is initialised from ones above it: runtime from
    // gated, keychain from secrets, aiSettings from keychain, and ai from aiSettings. Destruction
    // runs the other way, so a user goes before what it uses.
    SettingsManager mirror;
    platform::FakePreferences enginePrefs;
    GatedTranscribers gated;
    TranscriptionRuntime runtime = gated.makeRuntime();
    std::unique_ptr<EngineSettings> engine;
    platform::FakeSecretStore secrets;
    KeychainStore keychain{secrets};
    AISettings aiSettings{preferences, keychain};
    AIEngine ai{aiSettings};
    // Atomic so that a probe can read it from another thread than the test's.
    std::atomic<bool> micOk = true;
};
}  // namespace

// The hero follows the coordinator's state and the engine's preparation.
TEST_F(StatusPageUiTest, HeroShowsReadyRecordingProcessingAndEngineFailed)
{
    auto page = openPage(services());
    auto* hero = page->findChild<ui::HeroView*>(QStringLiteral("status.hero"));
    ASSERT_NE(hero, nullptr);
    EXPECT_EQ(heroTitle(page.get()), uiText("status_ready"));
    EXPECT_EQ(hero->appearance().ring, ui::ColorRole::green);
    EXPECT_TRUE(page->findChild<QLabel*>(QStringLiteral("status.hero.subtitle"))
                    ->text()
                    .contains(QStringLiteral("Right Ctrl")));
    // Both fake probes grant, so the whole block of cards is hidden and not just each card in it.
    EXPECT_FALSE(shown(page.get(), "status.permissions"));
    expectNoBareKeys(page.get());

    // The titles are read right after each change with no wait, so the page has to update within
    // setRecordingStatus.
    state.setRecordingStatus({Status::Kind::recording, {}});
    EXPECT_EQ(heroTitle(page.get()), uiText("status_recording"));
    EXPECT_TRUE(hero->appearance().active);
    state.setRecordingStatus({Status::Kind::processing, {}});
    EXPECT_EQ(heroTitle(page.get()), uiText("status_processing"));
    state.setRecordingStatus({Status::Kind::error, QStringLiteral("The microphone went away")});
    EXPECT_EQ(heroTitle(page.get()), QStringLiteral("The microphone went away"));
    // Back to idle first: a dictation error outranks a failed engine, and its message would stay
    // in the title.
    state.setRecordingStatus({});

    // No Whisper model installed: preparing fails, and the hero says so.
    engine->prepareIfNeeded();
    // Preparing ends later than the call that starts it. The ASSERT stops the test here if the
    // failure does not come, since the checks below would then read the hero of another state.
    ASSERT_TRUE(
        waitUntil([&] { return engine->preparationState().kind == EngineSettings::PreparationState::Kind::failed; }));
    EXPECT_EQ(heroTitle(page.get()), uiText("error_engine_unavailable"));
    EXPECT_EQ(hero->appearance().glyph, ui::HeroGlyph::warning);
    shot(page.get(), QStringLiteral("status-engine-failed"));
}

// The real probes: a default source that is the monitor of an output, and a
// Wayland session, each bring their card, with what is missing; fixing it and
// checking again (the card's button, whose name says which check it repeats,
// or coming back to the program) removes it.
TEST_F(StatusPageUiTest, CardsAppearForAMissingSourceAndAWaylandSessionAndGoWhenFixed)
{
    auto page = openPage(services(true));
    // The buttons are found while their cards are hidden, so the page builds the cards up front
    // and shows or hides them later.
    EXPECT_EQ(accessibleName(page->findChild<QWidget*>(QStringLiteral("status.permissions.microphone.button"))),
              uiTextArg("check_again_name", {uiText("microphone")}));
    EXPECT_EQ(accessibleName(page->findChild<QWidget*>(QStringLiteral("status.permissions.accessibility.button"))),
              uiTextArg("check_again_name", {uiText("accessibility")}));
    // The starting point for the rest: if the session had no microphone or no X server, a card
    // would be there before anything was taken away.
    ASSERT_TRUE(page->microphoneGranted()) << "the test session's microphone";
    ASSERT_TRUE(page->accessibilityGranted()) << "the test session's X server";
    EXPECT_FALSE(shown(page.get(), "status.permissions"));

    {
        // The scope matters. The monitor stands as the default source just inside this block, and
        // the button below it checks again once the block has ended.
        ScopedDefaultSource monitor(QStringLiteral("quilo_null.monitor"));
        ASSERT_TRUE(monitor.ok());
        activateApplication();
        ASSERT_TRUE(waitUntil([&] { return shown(page.get(), "status.permissions.microphone"); }));
        // One failed check must bring its own card and leave the other hidden.
        EXPECT_FALSE(shown(page.get(), "status.permissions.accessibility"));
        EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("status.permissions.microphone.reason"))->text(),
                  uiText("microphone_missing_source"));
        EXPECT_EQ(heroTitle(page.get()), uiText("setup_required"));
        expectNoBareKeys(page.get());
        shot(page.get(), QStringLiteral("status-no-microphone"));
    }
    click(page.get(), "status.permissions.microphone.button");
    ASSERT_TRUE(waitUntil([&] { return !shown(page.get(), "status.permissions"); }));
    EXPECT_EQ(heroTitle(page.get()), uiText("status_ready"));

    // The variable belongs to the whole process, so it would also be seen by tests that run later.
    qputenv("XDG_SESSION_TYPE", "wayland");
    activateApplication();
    // The outcome and the text are kept in locals and asserted after the variable is removed. An
    // ASSERT in between would leave the test with the variable still set.
    const bool waylandCard = waitUntil([&] { return shown(page.get(), "status.permissions.accessibility"); });
    const QString reason = page->findChild<QLabel*>(QStringLiteral("status.permissions.accessibility.reason"))->text();
    qunsetenv("XDG_SESSION_TYPE");
    ASSERT_TRUE(waylandCard);
    EXPECT_EQ(reason, uiText("accessibility_missing_wayland"));
    EXPECT_FALSE(shown(page.get(), "status.permissions.microphone"));
    // The variable is already gone, so this check finds the X server again and the last card goes.
    click(page.get(), "status.permissions.accessibility.button");
    ASSERT_TRUE(waitUntil([&] { return !shown(page.get(), "status.permissions"); }));
}

// A page closed while its checks and its one-second re-check are pending is
// never called back.
TEST_F(StatusPageUiTest, APageClosedMidCheckIsNotCalledBack)
{
    // Declared before the page, so it outlives it. The count goes up on entry, before the sleep,
    // which means that a re-check that had merely begun would still be counted.
    std::atomic<int> probes = 0;
    StatusPage::Services s = services();
    s.probes.microphone = [&] {
        ++probes;
        QThread::msleep(200);
        return platform::MicrophoneCheck{platform::MicrophoneCheck::Problem::none};
    };
    auto page = openPage(s);
    page->findChild<QAbstractButton*>(QStringLiteral("status.permissions.microphone.button"))
        ->click();  // hidden, still wired
    ASSERT_TRUE(waitUntil([&] { return !page->permissions().isChecking(); }));
    // Taken after the check in progress has ended and before the page goes, so a later increase
    // could come just from the pending re-check.
    const int before = probes.load();
    page.reset();
    // Waits past the moment the re-check is due. With a delay of one second this is 1400 ms, which
    // leaves 400 ms for a late timer and the probe's start.
    QTest::qWait(int(std::chrono::milliseconds(PermissionChecker::kRecheckDelay).count()) + 400);
    EXPECT_EQ(probes.load(), before) << "the re-check of a closed page ran";
}

// Choosing a language stores it first among the recent ones, and the mirror,
// the tray menu and the engine follow; the picker closes.
TEST_F(StatusPageUiTest, ChoosingALanguageStoresItAndTheMirrorMenuAndEngineFollow)
{
    // Saved before the page opens, with French as the one recent language, so that the stored
    // order after the choice can be told apart from this one.
    AppSettings settings = AppSettings::resolve(context());
    settings.language = QStringLiteral("en");
    settings.recentLanguages = {QStringLiteral("fr")};
    context().update(settings);
    ASSERT_TRUE(context().save().has_value());
    int menuRebuilds = 0;
    state.rebuildMenu = [&] { ++menuRebuilds; };

    auto page = openPage(services());
    // The engine may not offer its languages at once, and the test needs German among them to pick
    // it later.
    ASSERT_TRUE(waitUntil([&] { return engine->languageAvailability().contains(QStringLiteral("de")); }));
    EXPECT_EQ(mirror.currentLanguage(), QStringLiteral("en")) << "showing the page syncs the mirror";
    EXPECT_TRUE(shown(page.get(), "status.translation")) << "English with a multilingual model translates";
    {
        // The translation note: outlined, under its button, its texts whole.
        auto* translation = page->findChild<QToolButton*>(QStringLiteral("status.translation"));
        QTest::mouseClick(translation, Qt::LeftButton);
        QWidget* info = page->findChild<QWidget*>(QStringLiteral("status.translationInfo"));
        ASSERT_NE(info, nullptr);
        ASSERT_TRUE(waitUntil([&] { return info->isVisible(); }));
        QCoreApplication::processEvents();
        EXPECT_NE(info->findChild<QWidget*>(QStringLiteral("popoverBorder")), nullptr);
        const QStringList problems = test::LayoutAudit::problems(info);
        EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
        // The note is a window of its own, placed in screen coordinates, so the button is mapped
        // to the screen before comparing. QRect's bottom is top plus height minus one: a button at
        // 100 with height 30 gives 129.
        const QRect button(translation->mapToGlobal(QPoint(0, 0)), translation->size());
        EXPECT_GE(info->y(), button.bottom());
        // Centring is checked just when the note ends short of the screen's right edge; at the
        // edge there may be no room to centre it.
        if (info->geometry().right() < translation->screen()->availableGeometry().right()) {
            EXPECT_NEAR(info->geometry().center().x(), button.center().x(), 2);
        }
        shot(info, QStringLiteral("translation-note"));
        info->close();
    }
    auto* languageButton = page->findChild<QPushButton*>(QStringLiteral("status.language"));
    ASSERT_TRUE(languageButton->isEnabled());
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("status.languageName"))->text(), QStringLiteral("English"));

    QTest::mouseClick(languageButton, Qt::LeftButton);
    // The page gives its open picker here, and null when none is open, which the test uses below
    // to see it close.
    ui::LanguagePicker* picker = page->languagePicker();
    ASSERT_NE(picker, nullptr);
    QListWidget* list = picker->list();
    // The recent group (French), then every language, English marked.
    EXPECT_EQ(list->item(0)->text(), uiText("recent_languages").toUpper());
    // Rows 0 and 2 are headers and row 1 is the one recent language, so the full list begins at
    // row 3, where the search for German starts.
    EXPECT_EQ(list->item(1)->data(ui::LanguagePicker::kCodeRole).toString(), QStringLiteral("fr"));
    EXPECT_EQ(list->item(2)->text(), uiText("all_languages").toUpper());
    QListWidgetItem* german = nullptr;
    for (int i = 3; i < list->count(); ++i)
        if (list->item(i)->data(ui::LanguagePicker::kCodeRole).toString() == QStringLiteral("de"))
            german = list->item(i);
    ASSERT_NE(german, nullptr);
    // Read before the click, so that an increase can be put down to the choice.
    const qint64 revision = engine->preparationRevision();
    // A row outside the visible part has a rectangle outside the viewport, and a click at its
    // centre would miss it.
    list->scrollToItem(german);
    shot(picker, QStringLiteral("language-picker"));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(german).center());
    QCoreApplication::processEvents();

    // From here on picker, list and german must not be used, as the window they belong to may be
    // gone.
    ASSERT_TRUE(waitUntil([&] { return page->languagePicker() == nullptr; }));
    // Resolved afresh, because the local settings above still hold English.
    const AppSettings stored = AppSettings::resolve(context());
    EXPECT_EQ(stored.language, QStringLiteral("de"));
    // German goes in front of French. English, the language left behind, is not added to the
    // recent ones.
    EXPECT_EQ(stored.recentLanguages, (QStringList{"de", "fr"}));
    EXPECT_EQ(mirror.currentLanguage(), QStringLiteral("de"));
    EXPECT_EQ(mirror.recentLanguages(), stored.recentLanguages);
    EXPECT_EQ(menuRebuilds, 1);
    EXPECT_GT(engine->preparationRevision(), revision) << "the engine is prepared again";
    // The label gives the language by its own name, and it may change later than the stored
    // setting, hence the wait.
    ASSERT_TRUE(waitUntil([&] {
        return page->findChild<QLabel*>(QStringLiteral("status.languageName"))->text() == QStringLiteral("Deutsch");
    }));
    EXPECT_FALSE(shown(page.get(), "status.translation"));
}

// An English-only model offers no choice: the language shows, greyed, and no picker opens.
TEST_F(StatusPageUiTest, AnEnglishOnlyModelShowsTheLanguageWithoutAPicker)
{
    // Set before the page opens, so the page is built with the English-only model in place.
    engine->setWhisperVariant(WhisperVariant::smallEnglish());
    auto page = openPage(services());
    auto* button = page->findChild<QPushButton*>(QStringLiteral("status.language"));
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("status.languageName"))->text(), QStringLiteral("English"));
    // A real click on the disabled button, to show that no picker comes from it.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(page->languagePicker(), nullptr);
    EXPECT_FALSE(shown(page.get(), "status.translation"));
}

// The picker only reports: searching drops the groups' headers, a click on
// the language in use reports it too, the close button dismisses.
TEST_F(StatusPageUiTest, ThePickerSearchesReportsAndCloses)
{
    // The picker is built without a page here, so what is seen is its own doing. German is both
    // the language in use and a recent one.
    ui::LanguagePicker::Inputs inputs;
    inputs.currentCode = QStringLiteral("de");
    inputs.recentLanguageCodes = {QStringLiteral("fr"), QStringLiteral("de")};
    inputs.availableLanguages = SupportedLanguage::all();
    ui::LanguagePicker picker(inputs);
    picker.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker));
    EXPECT_EQ(picker.findChild<QWidget*>(QStringLiteral("languagePicker.note")), nullptr);
    QStringList selected;
    int dismissed = 0;
    QObject::connect(&picker, &ui::LanguagePicker::selected, [&](const QString& code) { selected << code; });
    QObject::connect(&picker, &ui::LanguagePicker::dismissed, [&] { ++dismissed; });
    QListWidget* list = picker.list();
    // Two of the three extra rows are the headers, so the two recent codes add just one row to the
    // total.
    EXPECT_EQ(list->count(), 3 + SupportedLanguage::all().size());

    // Upper case on purpose: the search has to find Deutsch whatever the case.
    picker.search()->setText(QStringLiteral("DEU"));
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->data(ui::LanguagePicker::kCodeRole).toString(), QStringLiteral("de"));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    // The picker still works after it has reported a choice. Closing on a choice is left to its
    // owner.
    picker.search()->setText(QStringLiteral("no language is called this"));
    EXPECT_EQ(list->count(), 0);
    QTest::mouseClick(picker.findChild<QAbstractButton*>(QStringLiteral("languagePicker.close")), Qt::LeftButton);
    // One click gives one report, and closing reports no further language.
    EXPECT_EQ(selected, QStringList{"de"});
    EXPECT_EQ(dismissed, 1);
}

// When the store refuses the save, the page says so and the old language stays in settings, mirror
// and engine alike. Both faults run on the same open page, so the first must leave no trace that
// would disturb the second.
TEST_F(StatusPageUiTest, ARefusedLanguageSaveIsShownAndNothingFollowsIt)
{
    AppSettings settings = AppSettings::resolve(context());
    settings.language = QStringLiteral("fr");
    context().update(settings);
    ASSERT_TRUE(context().save().has_value());
    int menuRebuilds = 0;
    state.rebuildMenu = [&] { ++menuRebuilds; };
    auto page = openPage(services());
    // Taken after the page has opened, so preparation caused by opening it is not held against the
    // refused choice.
    const qint64 revision = engine->preparationRevision();
    // As the user meets it: a file size limit, another file in the library's place.
    for (const auto kind : {StoreFault::Kind::fileSizeLimit, StoreFault::Kind::replacedFile}) {
        SCOPED_TRACE(StoreFault::name(kind));
        {
            // The fault lasts for this block. It is lifted before the settings are read below, so
            // the reading is not disturbed by it.
            StoreFault fault(kind, storePath());
            // Called directly, without the picker, as this is about what happens after a choice.
            page->selectLanguage(QStringLiteral("de"));
            expectStoreFailureTold(page.get(), "status.failure", "language_save_failed",
                                   uiText("language_save_failed_detail"), fault);
        }
        EXPECT_EQ(AppSettings::resolve(context()).language, QStringLiteral("fr"));
        EXPECT_EQ(mirror.currentLanguage(), QStringLiteral("fr"));
        // The count is not reset between the rounds, so it covers both faults.
        EXPECT_EQ(menuRebuilds, 0);
        EXPECT_EQ(engine->preparationRevision(), revision);
    }
}

// The page lists the three newest dictations, keeps up with new and damaged ones, and offers a way
// to the settings while no AI engine is configured.
TEST_F(StatusPageUiTest, RecentDictationsAndTheNoEngineCard)
{
    // Higher numbers are newer: number 5 is 60 seconds old and number 1 is 300, which gives the
    // times of 1, 2 and 3 minutes for the top three.
    for (int i = 1; i <= 5; ++i) addRecording(QStringLiteral("Dictation %1").arg(i), now.addSecs(-60 * (6 - i)));
    // Two days old, so it falls outside the three newest.
    addRecording(QStringLiteral("x").repeated(150), now.addDays(-2));
    auto page = openPage(services());
    QStringList previews, times;
    // The rows share one object name, so this collects a label per row, and the comparison below
    // also checks their order.
    for (auto* label : page->findChildren<QLabel*>(QStringLiteral("status.recent.preview"))) previews << label->text();
    for (auto* label : page->findChildren<QLabel*>(QStringLiteral("status.recent.time"))) times << label->text();
    EXPECT_EQ(previews, (QStringList{"Dictation 5", "Dictation 4", "Dictation 3"}));
    EXPECT_EQ(times, (QStringList{"1 min ago", "2 min ago", "3 min ago"}));

    // A new dictation goes on top at once.
    addRecording(QStringLiteral("Just said"), now);
    previews.clear();
    for (auto* label : page->findChildren<QLabel*>(QStringLiteral("status.recent.preview"))) previews << label->text();
    EXPECT_EQ(previews, (QStringList{"Just said", "Dictation 5", "Dictation 4"}));

    // A recording whose id is damaged is left out; the others stay listed.
    // The damage, another program's write, is read again beside the main
    // thread: the new dictation shows at once, the rest once read.
    rawExecute(QStringLiteral("UPDATE recording SET id = 'not-a-uuid' WHERE content = 'Dictation 5'"));
    // One second later than the last one, so it sorts first without a tie.
    addRecording(QStringLiteral("After the damage"), now.addSecs(1));
    const auto recent = [&] {
        QStringList shown;
        for (auto* label : page->findChildren<QLabel*>(QStringLiteral("status.recent.preview"))) shown << label->text();
        return shown;
    };
    // Just the first row is checked without waiting. The damaged row may still be listed until the
    // store is read again, and then Dictation 4 moves up into its place.
    EXPECT_EQ(recent().first(), QStringLiteral("After the damage"));
    EXPECT_TRUE(waitUntil([&] { return recent() == QStringList{"After the damage", "Just said", "Dictation 4"}; }))
        << recent().join(QStringLiteral(" | ")).toStdString();

    // The card depends on this, so the test stops if the fixture's AI settings come out
    // configured.
    ASSERT_FALSE(ai.isConfigured());
    EXPECT_TRUE(shown(page.get(), "status.noEngine"));
    click(page.get(), "status.noEngine.action");
    EXPECT_EQ(state.mainWindowTab(), MainWindowTab::settings);
}
