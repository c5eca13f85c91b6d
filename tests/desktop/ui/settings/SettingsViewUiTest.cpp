// The settings page driven like a user on a real library file: what it stores
// is read back with the sqlite3 program, the preferences file and the
// autostart folder; a restart is a new container, preferences and page over
// the same files.
#include "desktop/model/PreferenceKeys.h"
#include "desktop/model/SettingsFields.h"
#include "desktop/ui/PaintedColour.h"
#include "desktop/ui/StoreFailureAlert.h"
#include "desktop/ui/common/Palette.h"
#include "desktop/ui/settings/SettingsBlocks.h"
#include "desktop/ui/settings/SettingsSwitches.h"
#include "desktop/ui/settings/SettingsUiSupport.h"
#include "desktop/ui/snippets/SnippetRow.h"
#include "desktop/ui/window/MainWindowView.h"
#include "desktop/ui/window/WindowRoot.h"
#include "platform/login/XdgAutostartLoginItem.h"
#include "platform/prefs/JsonFilePreferences.h"
#include "support/FileSizeLimit.h"
#include "support/Unprivileged.h"
#include "support/X11TestInput.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>

using namespace quilo;
using namespace quilo::ui;
using test::SettingsUiFixture;

namespace {

// Counts the events of one type that reach a widget.
class EventCounter : public QObject {
public:
    EventCounter(QObject* watched, QEvent::Type type) : m_type(type) { watched->installEventFilter(this); }
    int count() const { return m_count; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        m_count += event->type() == m_type;
        return false;
    }

private:
    QEvent::Type m_type;
    int m_count = 0;
};

// An executable path that needs quoting and a doubled percent sign in Exec.
const QString kProgram = QStringLiteral("/opt/Quilo Apps/100% quilo");
const char* const kProgramExec = "Exec=\"/opt/Quilo Apps/100%% quilo\"";

class SettingsPageUi : public SettingsUiFixture {
protected:
    QString configHome() const { return dirPath() + QStringLiteral("/config"); }
    QString entryPath() const { return configHome() + QStringLiteral("/autostart/com.quilo.desktop.desktop"); }
    platform::XdgAutostartLoginItem autostart() const
    {
        return platform::XdgAutostartLoginItem(QStringLiteral("com.quilo.desktop"), kProgram, configHome(),
                                               {dirPath() + QStringLiteral("/xdg")});
    }
    QByteArray entryText() const
    {
        QFile file(entryPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    bool checked(const char* name) { return find<QAbstractButton>(name)->isChecked(); }
};

// The stored column of a switch's field, from the record's field table.
const char* columnOf(bool AppSettings::* field)
{
    for (const SettingsField& f : appSettingsFields())
        if (const auto* member = std::get_if<bool AppSettings::*>(&f.member); member && *member == field)
            return f.column;
    ADD_FAILURE() << "a switch without a stored field";
    return "";
}

}  // namespace

TEST_F(SettingsPageUi, EverySettingIsStoredAndSurvivesARestart)
{
    const QString prefsPath = dirPath() + QStringLiteral("/preferences.json");
    auto prefs = std::make_unique<platform::JsonFilePreferences>(prefsPath);
    platform::XdgAutostartLoginItem login = autostart();
    configureOllama();
    open(*prefs, login);
    // A new record: the page shows its defaults.
    const AppSettings defaults;
    EXPECT_FALSE(checked("settings.launchAtLogin"));
    EXPECT_TRUE(checked("settings.showInDock"));
    for (const SettingsSwitch& s : settingsSwitches()) {
        EXPECT_EQ(checked(s.objectName), defaults.*s.field) << s.objectName;
        EXPECT_EQ(find<QLabel>((QString::fromLatin1(s.objectName) + QStringLiteral("Row.title")).toUtf8().constData())
                      ->text(),
                  uiText(s.titleKey));
    }
    EXPECT_FALSE(find("settings.defaultPrompt")->isVisible()) << "hidden while polishing is skipped";
    test::UiFixture::expectNoBareKeys(page.get());

    click(find<QAbstractButton>("settings.launchAtLogin"));
    click(find<QAbstractButton>("settings.showInDock"));
    for (const SettingsSwitch& s : settingsSwitches()) click(find<QAbstractButton>(s.objectName));
    ASSERT_TRUE(find("settings.defaultPrompt")->isVisible());
    auto* editor = find<QPlainTextEdit>("settings.promptEditor");
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("Make it friendly"));
    shot(page.get(), QStringLiteral("settings-page"));

    EXPECT_EQ(stored("launch_at_login"), 1);
    for (const SettingsSwitch& s : settingsSwitches())
        EXPECT_EQ(stored(columnOf(s.field)), defaults.*s.field ? 0 : 1) << s.objectName;
    EXPECT_EQ(storedText("default_prompt"), QStringLiteral("Make it friendly"));
    EXPECT_TRUE(entryText().contains(kProgramExec)) << entryText().toStdString();
    QFile prefsFile(prefsPath);
    ASSERT_TRUE(prefsFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(prefsFile.readAll()).object().value(QLatin1String(PreferenceKeys::showInDock)),
              QJsonValue(false));
    // The dictation road reads the mirror: it has every mirrored change.
    EXPECT_FALSE(mirror.muteAudioWhileRecording());
    EXPECT_FALSE(mirror.snippetsEnabled());
    EXPECT_FALSE(mirror.skipPolishingForDefault());
    EXPECT_EQ(mirror.defaultPrompt(), QStringLiteral("Make it friendly"));

    // The program ends and starts again.
    page.reset();
    prefs.reset();
    container.reset();
    auto reopened = ModelContainer::open(storePath());
    ASSERT_TRUE(reopened.has_value());
    container = std::move(*reopened);
    prefs = std::make_unique<platform::JsonFilePreferences>(prefsPath);
    platform::XdgAutostartLoginItem loginAgain = autostart();
    open(*prefs, loginAgain);
    EXPECT_TRUE(checked("settings.launchAtLogin"));
    EXPECT_FALSE(checked("settings.showInDock"));
    for (const SettingsSwitch& s : settingsSwitches())
        EXPECT_EQ(checked(s.objectName), !(defaults.*s.field)) << s.objectName;
    EXPECT_EQ(find<QPlainTextEdit>("settings.promptEditor")->toPlainText(), QStringLiteral("Make it friendly"));
    page.reset();
}

// A switch is stored however it is turned: by the mouse, by Space, or by a
// screen reader's Toggle action (which is no click). Each way, on and off again.
TEST_F(SettingsPageUi, EveryWayOfTurningASwitchIsStored)
{
    const QString prefsPath = dirPath() + QStringLiteral("/preferences.json");
    platform::JsonFilePreferences prefs(prefsPath);
    storeRecord([](AppSettings& r) { r.skipPolishingForDefault = false; });
    const AppSettings first = AppSettings::resolve(context());
    open(prefs, fakeLogin);
    auto dockStored = [&] {
        QFile file(prefsPath);
        if (!file.open(QIODevice::ReadOnly)) return std::optional<bool>();
        const QJsonValue value =
            QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String(PreferenceKeys::showInDock));
        return value.isBool() ? std::optional<bool>(value.toBool()) : std::optional<bool>();
    };
    const std::pair<const char*, std::function<void(QAbstractButton*)>> ways[] = {
        {"click", [](QAbstractButton* b) { click(b); }},
        {"Space",
         [](QAbstractButton* b) {
             b->setFocus(Qt::TabFocusReason);
             QTest::keyClick(b, Qt::Key_Space);
             QCoreApplication::processEvents();
         }},
        {"accessibility Toggle", [](QAbstractButton* b) { test::accessibleToggle(b); }},
    };
    for (const auto& [way, turn] : ways) {
        SCOPED_TRACE(way);
        for (const bool on : {true, false}) {
            const bool off = !on;
            // Launch at login: the desktop's autostart entry and the record.
            turn(find<QAbstractButton>("settings.launchAtLogin"));
            EXPECT_EQ(fakeLogin.registered, on);
            EXPECT_EQ(stored("launch_at_login"), on ? 1 : 0);
            // The taskbar entry: the preferences file (on by default, so off first).
            turn(find<QAbstractButton>("settings.showInDock"));
            EXPECT_EQ(dockStored(), std::optional<bool>(off));
            // The record's switches: the store and the mirror the dictation road reads.
            for (const SettingsSwitch& s : settingsSwitches()) {
                turn(find<QAbstractButton>(s.objectName));
                const bool expected = on ? !(first.*s.field) : first.*s.field;
                EXPECT_EQ(checked(s.objectName), expected) << s.objectName;
                EXPECT_EQ(stored(columnOf(s.field)), expected ? 1 : 0) << s.objectName;
            }
            EXPECT_EQ(mirror.muteAudioWhileRecording(),
                      on ? !first.muteAudioWhileRecording : first.muteAudioWhileRecording);
            EXPECT_EQ(mirror.skipPolishingForDefault(), on);
            EXPECT_TRUE(alerts("settings.saveFailed").isEmpty());
        }
    }
    EXPECT_EQ(fakeLogin.requests, 6);
}

// Opening the page writes nothing and registers nothing: an autostart entry
// the user removed stays removed, and the switch says so.
TEST_F(SettingsPageUi, OpeningThePageRunsNoHandler)
{
    storeRecord([](AppSettings& r) {
        r.launchAtLogin = true;
        r.muteAudioWhileRecording = false;
        r.snippetsEnabled = false;
        r.skipPolishingForDefault = false;
    });
    QSignalSpy saves(&context(), &ModelContext::modelChanged);
    QSignalSpy mirrored(&mirror, &SettingsManager::snippetsEnabledChanged);
    fakeLogin.registered = false;
    open();
    EXPECT_FALSE(checked("settings.launchAtLogin")) << "the entry is not there";
    EXPECT_FALSE(checked("settings.muteAudio"));
    EXPECT_FALSE(checked("settings.snippets"));
    EXPECT_FALSE(checked("settings.skipPolishing"));
    EXPECT_TRUE(find("settings.defaultPrompt")->isVisible());
    EXPECT_EQ(fakeLogin.requests, 0);
    EXPECT_EQ(saves.count(), 0);
    EXPECT_EQ(mirrored.count(), 0);
    EXPECT_EQ(stored("launch_at_login"), 1) << "the record is left as it was";

    // And an entry that is there shows as on, whatever the record says.
    page.reset();
    fakeLogin.registered = true;
    storeRecord([](AppSettings& r) { r.launchAtLogin = false; });
    open();
    EXPECT_TRUE(checked("settings.launchAtLogin"));
    EXPECT_EQ(fakeLogin.requests, 0);
}

TEST_F(SettingsPageUi, LaunchAtLoginCreatesAndRemovesTheAutostartEntry)
{
    platform::XdgAutostartLoginItem login = autostart();
    open(preferences, login);
    click(find<QAbstractButton>("settings.launchAtLogin"));
    EXPECT_TRUE(entryText().contains(kProgramExec)) << entryText().toStdString();
    EXPECT_EQ(stored("launch_at_login"), 1);

    click(find<QAbstractButton>("settings.launchAtLogin"));
    EXPECT_FALSE(QFile::exists(entryPath()));
    EXPECT_EQ(stored("launch_at_login"), 0);
    EXPECT_TRUE(alerts("settings.launchAtLoginFailed").isEmpty());
}

// An autostart entry the disk does not take (a file size limit, a folder the
// user may not write): the switch turns back, nothing half written stays in
// the folder, the log says the failure and not a success, and one window
// says what it means, why in plain words, then the system's words.
TEST_F(SettingsPageUi, AnEntryTheDiskDoesNotTakeTurnsTheSwitchBackAndIsToldWhy)
{
    struct Case {
        const char* name;
        const char* reasonKey;
        bool readOnlyFolder;
    };
    const Case cases[] = {
        {"file size limit", "autostart_write_size_limit", false},
        {"read-only folder", "autostart_write_not_writable", true},
    };
    // Permissions do not bind the superuser.
    if (test::rerunAsUnprivilegedUser()) return;
    const QString folder = configHome() + QStringLiteral("/autostart");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir().mkpath(folder));
        LogCapture logs;
        platform::XdgAutostartLoginItem login = autostart();
        open(preferences, login);
        {
            std::optional<test::ScopedFileSizeLimit> limit;
            if (c.readOnlyFolder)
                ASSERT_TRUE(QFile(folder).setPermissions(QFile::ReadOwner | QFile::ExeOwner));
            else
                ASSERT_TRUE(limit.emplace(16).ok());
            click(find<QAbstractButton>("settings.launchAtLogin"));
        }
        QFile(folder).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        EXPECT_FALSE(checked("settings.launchAtLogin"));
        EXPECT_FALSE(QFile::exists(entryPath())) << entryText().size() << " bytes left";
        const QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        EXPECT_TRUE(left.isEmpty()) << "left in the folder: " << left.join(QStringLiteral(", ")).toStdString();
        EXPECT_EQ(stored("launch_at_login"), 0);
        const auto shown = alerts("settings.launchAtLoginFailed");
        ASSERT_EQ(shown.size(), 1);
        const QString told = shown.first()->informativeText();
        const QString expected = uiText("launch_at_login_stays_off_detail") + QStringLiteral("\n\n")
            + uiText(c.reasonKey) + QStringLiteral("\n\n") + uiTextArg("store_open_details", {entryPath()});
        EXPECT_TRUE(told.startsWith(expected + QStringLiteral(": "))) << told.toStdString();
        bool failureLogged = false;
        for (const QString& line : logs.messages(LogCategory::settings)) {
            failureLogged = failureLogged || line.startsWith(QStringLiteral("Failed to set launch at login: "));
            EXPECT_FALSE(line.contains(QStringLiteral("autostart entry written"))) << line.toStdString();
        }
        EXPECT_TRUE(failureLogged);
        closeAlerts();
        page.reset();
    }
}

TEST_F(SettingsPageUi, RefusedRegistrationRunsTheHandlerOnce)
{
    fakeLogin.failure = platform::LoginItemError{QStringLiteral("no autostart here")};
    open();
    click(find<QAbstractButton>("settings.launchAtLogin"));
    EXPECT_EQ(fakeLogin.requests, 1);
    EXPECT_FALSE(checked("settings.launchAtLogin"));
    EXPECT_EQ(alerts("settings.launchAtLoginFailed").size(), 1);
    EXPECT_EQ(stored("launch_at_login"), 0);
}

// The store rolls a refused save back: the page shows the stored value again
// and says the change was not kept.
TEST_F(SettingsPageUi, RefusedSaveShowsTheStoredValueAgain)
{
    configureOllama();
    storeRecord([](AppSettings& r) { r.skipPolishingForDefault = false; });
    open();
    refuseSettingsWrites();
    // By the mouse or by a screen reader's Toggle action: the same answer.
    for (const bool accessible : {false, true})
        for (const SettingsSwitch& s : settingsSwitches()) {
            SCOPED_TRACE(accessible ? "accessibility Toggle" : "click");
            LogCapture logs;
            auto* toggle = find<QAbstractButton>(s.objectName);
            const bool before = toggle->isChecked();
            if (accessible)
                test::accessibleToggle(toggle);
            else
                click(toggle);
            EXPECT_EQ(toggle->isChecked(), before) << s.objectName;
            EXPECT_EQ(alerts("settings.saveFailed").size(), 1) << s.objectName;
            const QString line = QString::fromLatin1(s.failureLine).remove(QStringLiteral("{}"));
            bool logged = false;
            for (const QString& message : logs.messages(LogCategory::settings))
                logged = logged || message.startsWith(line);
            EXPECT_TRUE(logged) << s.objectName;
            closeAlerts();
        }
    EXPECT_TRUE(find("settings.defaultPrompt")->isVisible()) << "polishing is still on, as stored";

    auto* editor = find<QPlainTextEdit>("settings.promptEditor");
    QTest::keyClicks(editor, QStringLiteral("!"));
    EXPECT_EQ(editor->toPlainText(), QString::fromLatin1(AppSettings::kDefaultPrompt));
    EXPECT_EQ(page->defaultPrompt(), QString::fromLatin1(AppSettings::kDefaultPrompt));
    // Told once the typing pauses.
    EXPECT_TRUE(test::waitUntil([] { return alerts("settings.saveFailed").size() == 1; }));
}

// The default prompt typed, as a typist does, while the library refuses
// every save: each key reaches the editor (which shows the stored prompt
// again, as the save failed), and the failure is told in one window once the
// typing pauses, never in one that opens under the typist's hands and takes
// the keys that follow (a space would even press its button unread).
TEST_F(SettingsPageUi, TypedKeysReachThePromptEditorWhileItsSavesFail)
{
    configureOllama();
    storeRecord([](AppSettings& r) { r.skipPolishingForDefault = false; });
    open();
    refuseSettingsWrites();
    auto* editor = find<QPlainTextEdit>("settings.promptEditor");
    editor->setFocus();
    ASSERT_TRUE(test::waitUntil([&] { return editor->hasFocus(); }));
    const EventCounter reached(editor, QEvent::KeyPress);
    const QString typed = QStringLiteral("a b c");
    test::playKeys(test::typistKeys(typed, {std::chrono::milliseconds(12), std::chrono::milliseconds(8)}),
                   test::X11TestKeyboard::Device::xtest);
    EXPECT_TRUE(test::waitUntil([&] { return reached.count() == typed.size(); }))
        << reached.count() << " of " << typed.size();
    EXPECT_TRUE(test::waitUntil([] { return alerts("settings.saveFailed").size() == 1; }));
    EXPECT_EQ(editor->toPlainText(), QString::fromLatin1(AppSettings::kDefaultPrompt));
    EXPECT_EQ(alerts("settings.saveFailed").size(), 1) << "one window, not one a key";
}

// A change the library does not keep, as the user meets it (a file size
// limit, another file in the library's place): told in a window that says
// what was not saved and what holds instead, why in plain words, then the
// store's own words; the switch and the prompt show what is stored.
TEST_F(SettingsPageUi, AChangeTheLibraryDoesNotKeepIsToldWhatAndWhy)
{
    using test::StoreFault;
    configureOllama();
    storeRecord([](AppSettings& r) { r.skipPolishingForDefault = false; });
    open();
    for (const auto kind : {StoreFault::Kind::fileSizeLimit, StoreFault::Kind::replacedFile}) {
        SCOPED_TRACE(StoreFault::name(kind));
        for (const SettingsSwitch& s : settingsSwitches()) {
            SCOPED_TRACE(s.objectName);
            auto* toggle = find<QAbstractButton>(s.objectName);
            const bool before = toggle->isChecked();
            {
                StoreFault fault(kind, storePath());
                click(toggle);
                test::expectStoreFailureTold(
                    page.get(), "settings.saveFailed", "settings_save_failed",
                    uiTextArg(before ? "settings_switch_stays_on_detail" : "settings_switch_stays_off_detail",
                              {uiText(s.titleKey)}),
                    fault);
            }
            EXPECT_EQ(toggle->isChecked(), before);
        }

        auto* editor = find<QPlainTextEdit>("settings.promptEditor");
        {
            StoreFault fault(kind, storePath());
            QTest::keyClicks(editor, QStringLiteral("!"));
            test::expectStoreFailureTold(page.get(), "settings.saveFailed", "settings_save_failed",
                                         uiText("default_prompt_not_saved_detail"), fault);
        }
        EXPECT_EQ(editor->toPlainText(), QString::fromLatin1(AppSettings::kDefaultPrompt));

        // The login entry is made (or removed) as asked; only the library does not note it.
        auto* login = find<QAbstractButton>("settings.launchAtLogin");
        const bool loginBefore = login->isChecked();
        {
            StoreFault fault(kind, storePath());
            click(login);
            test::expectStoreFailureTold(page.get(), "settings.saveFailed", "settings_save_failed",
                                         uiText("launch_at_login_not_noted_detail"), fault);
        }
        EXPECT_EQ(login->isChecked(), !loginBefore);
    }
    EXPECT_EQ(stored("launch_at_login"), 0);
}

// The prompt is cut to 500 user-perceived characters, and the editor always
// shows what is kept.
TEST_F(SettingsPageUi, DefaultPromptKeepsFiveHundredCharacters)
{
    storeRecord([](AppSettings& r) { r.skipPolishingForDefault = false; });
    open();
    auto* editor = find<QPlainTextEdit>("settings.promptEditor");
    auto* reset = find<QPushButton>("settings.resetPrompt");
    auto* counter = find<QLabel>("settings.promptCounter");
    find<QScrollArea>("settings.scroll")->ensureWidgetVisible(counter);
    QCoreApplication::processEvents();
    // Its pixels are read where the window shows it: all of it, inside the page's view.
    const auto wholeOnScreen = [&] { return counter->visibleRegion() == QRegion(counter->rect()); };
    ASSERT_TRUE(wholeOnScreen());
    // No engine: the banner leads, the editor and reset wait, the count is dimmed with them.
    EXPECT_TRUE(find("settings.notConfiguredBanner")->isVisible());
    EXPECT_FALSE(editor->isEnabled());
    EXPECT_FALSE(reset->isEnabled());
    const test::PaintedColours off = test::paintedColours(counter);
    const QColor dimmed = off.ink;
    EXPECT_TRUE(test::closeColours(dimmed, test::over(ui::roleColor(ui::ColorRole::tertiary), off.background), 40))
        << test::colourName(dimmed);
    configureOllama();
    EXPECT_FALSE(find("settings.notConfiguredBanner")->isVisible()) << "follows the engine while shown";
    EXPECT_TRUE(editor->isEnabled());
    EXPECT_TRUE(reset->isEnabled());
    ASSERT_TRUE(wholeOnScreen());
    const test::PaintedColours on = test::paintedColours(counter);
    const QColor shown = on.ink;
    EXPECT_TRUE(test::closeColours(shown, test::over(ui::roleColor(ui::ColorRole::secondary), on.background), 40))
        << test::colourName(shown);
    EXPECT_GT(test::colourDistance(shown, dimmed), 20);

    // 800 letters with a combining accent each: 1600 code units, 800 characters.
    QString pasted;
    for (int i = 0; i < 800; ++i) pasted += QStringLiteral("e\u0301");
    editor->selectAll();
    editor->insertPlainText(pasted);
    const QString kept = pasted.left(1000);
    EXPECT_EQ(editor->toPlainText(), kept);
    EXPECT_EQ(find<QLabel>("settings.promptCounter")->text(), QStringLiteral("500/500"));
    EXPECT_EQ(storedText("default_prompt"), kept);
    EXPECT_EQ(mirror.defaultPrompt(), kept);

    QSignalSpy saves(&context(), &ModelContext::modelChanged);
    editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor, QStringLiteral("x"));
    EXPECT_EQ(editor->toPlainText(), kept) << "a 501st character is not kept";
    EXPECT_EQ(saves.count(), 0);

    click(reset);
    EXPECT_EQ(editor->toPlainText(), uiText("default_prompt_value"));
    EXPECT_EQ(storedText("default_prompt"), QString::fromLatin1(AppSettings::kDefaultPrompt));
    saves.clear();
    click(reset);
    EXPECT_EQ(saves.count(), 0) << "resetting the default again writes nothing";
}

TEST_F(SettingsPageUi, TaskbarSwitchFollowsThePreferenceAndTheTray)
{
    trayAvailable = false;
    preferences.setValue(QLatin1String(PreferenceKeys::showInDock), false);
    open();
    auto* toggle = find<QAbstractButton>("settings.showInDock");
    EXPECT_TRUE(toggle->isChecked()) << "without a tray the window stays in the taskbar";
    EXPECT_FALSE(toggle->isEnabled());
    click(toggle);
    EXPECT_EQ(preferences.boolValue(QLatin1String(PreferenceKeys::showInDock)), false) << "left as it was";

    page.reset();
    trayAvailable = true;
    open();
    toggle = find<QAbstractButton>("settings.showInDock");
    EXPECT_FALSE(toggle->isChecked());
    QSignalSpy changed(&preferences, &platform::Preferences::changed);
    click(toggle);
    EXPECT_EQ(preferences.boolValue(QLatin1String(PreferenceKeys::showInDock)), true);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.first().first().toString(), QLatin1String(PreferenceKeys::showInDock));
    EXPECT_EQ(stored("launch_at_login"), 0) << "the record is not touched";
}

// Run setup again: the window root puts the wizard in place of the main window.
TEST_F(SettingsPageUi, RerunSetupReturnsToTheWizard)
{
    storeRecord([](AppSettings& r) { r.onboardingCompleted = true; });
    state.setIsOnboarded(true);
    state.setMainWindowTab(MainWindowTab::settings);
    WindowRootOptions options;
    options.pages = {{MainWindowTab::settings, [this](const PageContext& c) {
                          return new SettingsView(c.modelContext, c.state, c.preferences, services());
                      }}};
    options.clock = clock();
    options.quit = [] {};
    WindowRoot root(state, *container, preferences, options);
    root.show();
    ASSERT_NE(root.mainWindow(), nullptr);
    auto* rerun = root.findChild<QPushButton*>(QStringLiteral("settings.rerunSetup"));
    ASSERT_NE(rerun, nullptr);
    click(rerun);
    QCoreApplication::processEvents();
    EXPECT_FALSE(state.isOnboarded());
    EXPECT_EQ(root.mainWindow(), nullptr);
    EXPECT_NE(root.onboarding(), nullptr);
    EXPECT_EQ(stored("onboarding_completed"), 1) << "only the window state changes";
}

TEST_F(SettingsPageUi, AboutShowsTheVersionTheUpdateAndTheLinks)
{
    open();
    EXPECT_FALSE(find<QLabel>("settings.version")->text().isEmpty());
    EXPECT_FALSE(find("settings.updateBox")->isVisible());

    // The gap between a link's title and its arrow opens the page too.
    auto* website = find<SettingsLinkRow>("settings.website");
    QTest::mouseClick(website, Qt::LeftButton, {}, QPoint(website->width() * 2 / 3, website->height() / 2));
    click(find<QWidget>("settings.privacyPolicy"));
    click(find<QWidget>("settings.terms"));
    EXPECT_EQ(opener.opened,
              (QList<QUrl>{QUrl(SettingsView::websiteAddress(QStringLiteral("/"))),
                           QUrl(SettingsView::websiteAddress(QStringLiteral("/privacy/"))),
                           QUrl(SettingsView::websiteAddress(QStringLiteral("/terms/")))}));
    EXPECT_TRUE(SettingsView::websiteAddress(QStringLiteral("/privacy/")).endsWith(QLatin1String("/privacy/")));
    opener.opened.clear();

    struct Case {
        const char* download;
        bool opens;
    };
    const Case cases[] = {
        {"https://quilo.example/get", true}, {"http://quilo.example/get", false}, {"javascript:alert(1)", false}};
    qint64 number = 42;
    for (const Case& c : cases) {
        VersionInfo info{number++,
                         QStringLiteral("2.0"),
                         {QStringLiteral("Faster"), QStringLiteral("Smaller")},
                         QString::fromLatin1(c.download)};
        server.enqueue(test::ScriptedReply::json(200, QJsonDocument(info.toJson()).toJson(QJsonDocument::Compact)));
        test::runTask(updates->performFreshCheck());
        ASSERT_TRUE(find("settings.updateBox")->isVisible()) << c.download;
        EXPECT_EQ(find<QLabel>("settings.updateVersion")->text(), uiTextArg("update_version", {QStringLiteral("2.0")}));
        EXPECT_EQ(find("settings.changelog")->findChildren<QLabel*>().size(), 4) << "a bullet and a text per entry";
        opener.opened.clear();
        click(find<QWidget>("settings.downloadUpdate"));
        EXPECT_EQ(opener.opened.size(), c.opens ? 1 : 0) << c.download;
    }
}
