#include "desktop/text/Strings.h"
#include "support/AccessibleApplication.h"
#include "support/FileSizeLimit.h"
#include "support/ScreenReader.h"
#include "support/ScreenReaderEvents.h"
#include "support/ShellSupport.h"
#include "support/TestSupport.h"
#include "support/X11TestInput.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

using namespace quilo;
using namespace quilo::test;
using namespace std::chrono_literals;

namespace {
const QString kLaunchDone = QStringLiteral("LaunchWiring: launch steps done");
const QString kAccessible = QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
const QString kModelKey = QStringLiteral("quilo.ai.field.customOpenAI.model");

// A value of the preferences file as python3's own JSON reader finds it;
// "<absent>" when the key is not there, "<no file>" without the file.
QString storedPreference(const ProgramHome& home, const QString& key)
{
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import json, sys\n"
                                 "try:\n"
                                 "    stored = json.load(open(sys.argv[1]))\n"
                                 "except FileNotFoundError:\n"
                                 "    print('<no file>', end='')\n"
                                 "    sys.exit(0)\n"
                                 "print(stored.get(sys.argv[2], '<absent>'), end='')\n"),
                  home.preferencesPath(), key});
    if (!python.waitForFinished(180'000)) return QStringLiteral("<python3 did not answer>");
    return QString::fromUtf8(python.readAllStandardOutput());
}

// Clicks the middle of a place on the screen, as a user does with the mouse.
void clickAt(const QRect& place)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("mousemove"), QString::number(place.center().x()),
                   QString::number(place.center().y()), QStringLiteral("click"), QStringLiteral("1")});
    xdotool.waitForFinished(10'000);
}

// Whether the program shows a window whose title starts with `title`.
bool windowShown(RunningProgram& program, const QString& title)
{
    for (unsigned long window : windowsOfProcess(program.pid()))
        if (windowTitle(window).startsWith(title)) return true;
    return false;
}

// Presses the program's push button named `name` as a screen reader does,
// once it is on the screen; false when it does not come.
bool press(RunningProgram& program, const QString& name)
{
    return waitUntil([&] { return pressAccessibleButton(program.pid(), {name}).has_value(); }, 20s);
}

// Everything a screen reader hears of the program, once it holds `expected`.
QString heardOnceItSays(RunningProgram& program, const QString& expected)
{
    QString spoken;
    waitUntil(
        [&] {
            spoken = accessibleNamesOfProcess(program.pid()).join(QLatin1Char('\n'));
            return spoken.contains(expected);
        },
        20s);
    return spoken;
}

void screenshot(const QString& name)
{
    if (qEnvironmentVariableIsEmpty("QUILO_UI_SHOTS")) return;
    QGuiApplication::primaryScreen()->grabWindow(0).save(qEnvironmentVariable("QUILO_UI_SHOTS") + u'/' + name
                                                         + QStringLiteral(".png"));
}

// The program of a user who has set up Custom (OpenAI-compatible) with the
// model "local-model2", its AI engine sheet open on Settings (as a user opens
// it: the page from the sidebar, then the AI engine's Change…).
class ModelFieldRun {
public:
    ModelFieldRun()
    {
        EXPECT_TRUE(seedLibrary(home, {{}, true}));
        EXPECT_TRUE(installDefaultWhisperModel(home));
        EXPECT_TRUE(writePreferences(
            home,
            QJsonDocument(QJsonObject{{QStringLiteral("quilo.ai.vendor"), QStringLiteral("customOpenAI")},
                                      {kModelKey, QStringLiteral("local-model2")}})
                .toJson()));
        program = std::make_unique<RunningProgram>(home, QStringList{kAccessible});
    }

    // The sheet with its MODEL field; false (with what a screen reader found) when it does not come.
    bool openSheet()
    {
        // A busy machine may take its time.
        if (!program->waitForLog(kLaunchDone, 120s)) return failed(program->log());
        reader = AccessibleApplication::ofProcess(program->pid(), 30s);
        if (!reader) return failed(QStringLiteral("the program is not on the accessibility bus"));
        std::optional<AccessibleApplication::Element> settings;
        if (!waitUntil(
                [&] { return (settings = reader->find(QStringLiteral("list item"), uiText("settings"))).has_value(); },
                20s))
            return failed(outline());
        if (const auto place = reader->extents(*settings)) clickAt(*place);
        if (!press(*program, uiText("settings_ai_change"))) return failed(outline());
        // Its label reads in capitals.
        return waitUntil(
                   [&] {
                       model = reader->find(QStringLiteral("text"), uiText("ai_field_model").toUpper());
                       return model && reader->text(*model) == QStringLiteral("local-model2");
                   },
                   20s)
            || failed(outline());
    }

    // Clicked into, then typed at its end as a typist types: a key each 12 ms.
    void typeIntoModel(const QString& keys) { typeInto(*model, keys); }
    void typeInto(const AccessibleApplication::Element& field, const QString& keys)
    {
        if (const auto place = reader->extents(field)) clickAt(*place);
        X11TestKeyboard().tap("End");
        playKeys(typistKeys(keys, {12ms, 8ms}), X11TestKeyboard::Device::xtest);
    }
    // What the notes that say choices are not saved say, of those on the
    // screen now (alerts whose name starts with their title).
    QStringList notSavedNotesShown()
    {
        constexpr int kShowing = 25;
        QStringList said;
        const QString title = uiText("preferences_not_saved_title");
        QList<AccessibleApplication::Element> next{reader->application()};
        for (int visited = 0; !next.isEmpty() && visited < 5000; ++visited) {
            const AccessibleApplication::Element element = next.takeFirst();
            if (reader->roleName(element).startsWith(QStringLiteral("alert")) && reader->has(element, kShowing)) {
                if (const QString name = reader->name(element); name.startsWith(title)) said << name;
            }
            next = reader->children(element) + next;
        }
        return said;
    }
    // The sheet's API key field, which shows dots for what is typed.
    std::optional<AccessibleApplication::Element> keyField()
    {
        std::optional<AccessibleApplication::Element> key;
        if (!waitUntil(
                [&] {
                    return (key = reader->find(QStringLiteral("text"), uiText("ai_field_api_key").toUpper()))
                        .has_value();
                },
                20s))
            failed(outline());
        return key;
    }
    bool modelHolds(const QString& text)
    {
        return waitUntil([&] { return reader->text(*model) == text; }, 20s);
    }
    QString modelText() { return reader->text(*model).value_or(QStringLiteral("<none>")); }

    // Done, then Ctrl+Q in the main window once the sheet has gone (it
    // holds the main window's keys while it is there).
    bool quitWithCtrlQ()
    {
        if (!press(*program, uiText("settings_ai_done"))) return failed(outline());
        if (!waitUntil([&] { return windowsOfProcess(program->pid()).size() == 1; }, 20s))
            return failed(QStringLiteral("the sheet is still there"));
        const auto mainWindow = windowOfProcess(program->pid());
        if (!mainWindow || !waitUntil([&] { return activeWindow() == *mainWindow; }, 20s))
            return failed(QStringLiteral("the main window is not active"));
        X11TestKeyboard().chord({"Control_L"}, "q");
        return true;
    }

    // The words of the failure's cause and details, as the window says them.
    QString why() const { return uiText("preferences_write_size_limit"); }
    QString details() const
    {
        return uiTextArg("store_open_details",
                         {home.preferencesPath()
                          + QStringLiteral(": the file size limit set for the "
                                           "program (ulimit -f) is reached")});
    }
    static QString choice()
    {
        return uiTextArg("preference_name_ai_field",
                         {uiText("ai_field_model"), QStringLiteral("Custom (OpenAI-compatible)")});
    }

    ProgramHome home{ProgramHome::Runtime::ownFolder};
    std::unique_ptr<RunningProgram> program;
    std::optional<AccessibleApplication> reader;
    std::optional<AccessibleApplication::Element> model;

private:
    std::string outline() { return reader ? reader->outline().join(QLatin1Char('\n')).toStdString() : std::string(); }
    static bool failed(const QString& why) { return failed(why.toStdString()); }
    static bool failed(const std::string& why)
    {
        ADD_FAILURE() << why;
        return false;
    }
};
}  // namespace

// The disk under the preferences fails while the user types a model name into
// the AI engine sheet (a file size limit set on the running program, which
// the program meets as a full disk), takes the next change once it has room,
// and fails again: every key typed reaches the field, each failure after a
// success is told in its own window once the typing pauses, and the choice
// still not saved at quit is told then, and saved once the user frees the
// disk and tries again.
TEST(PreferencesSession, AChoiceTheDiskDoesNotTakeIsKeptToldEachTimeAndSavedOrToldAtQuit)
{
    ModelFieldRun run;
    RunningProgram& program = *run.program;
    ASSERT_TRUE(run.openSheet());
    const QString notSaved = uiText("preferences_not_saved_title");
    // The window that says the choice was not saved: what, why, then the details.
    const auto expectToldNotSaved = [&](const char* shot) {
        ASSERT_TRUE(waitUntil([&] { return windowShown(program, notSaved); }, 20s)) << program.log().toStdString();
        const QString told = heardOnceItSays(program, run.why());
        const QString what = uiTextArg("preferences_not_saved_one", {ModelFieldRun::choice()});
        ASSERT_TRUE(told.contains(what + QStringLiteral("\n\n") + run.why() + QStringLiteral("\n\n") + run.details()))
            << told.toStdString();
        screenshot(QString::fromLatin1(shot));
        ASSERT_TRUE(press(program, uiText("ok")));
        ASSERT_TRUE(waitUntil([&] { return !windowShown(program, notSaved); }));
    };

    // Full: every key reaches the field, the window comes once the typing pauses.
    ASSERT_TRUE(setFileSizeLimitOf(program.pid(), 0));
    run.typeIntoModel(QStringLiteral("abcdefghij"));
    EXPECT_TRUE(run.modelHolds(QStringLiteral("local-model2abcdefghij"))) << run.modelText().toStdString();
    expectToldNotSaved("preferences-not-saved");
    EXPECT_EQ(storedPreference(run.home, kModelKey), QStringLiteral("local-model2"));

    // Room again: the next change is saved, with the ones before it.
    ASSERT_TRUE(setFileSizeLimitOf(program.pid(), RLIM_INFINITY));
    run.typeIntoModel(QStringLiteral("kl"));
    EXPECT_TRUE(run.modelHolds(QStringLiteral("local-model2abcdefghijkl"))) << run.modelText().toStdString();
    EXPECT_TRUE(waitUntil([&] {
        return storedPreference(run.home, kModelKey) == QStringLiteral("local-model2abcdefghijkl");
    })) << storedPreference(run.home, kModelKey).toStdString();

    // Full again: told again.
    ASSERT_TRUE(setFileSizeLimitOf(program.pid(), 0));
    run.typeIntoModel(QStringLiteral("zz"));
    EXPECT_TRUE(run.modelHolds(QStringLiteral("local-model2abcdefghijklzz"))) << run.modelText().toStdString();
    expectToldNotSaved("preferences-not-saved-again");
    EXPECT_EQ(storedPreference(run.home, kModelKey), QStringLiteral("local-model2abcdefghijkl"));

    // Quit: the choice still not saved is told before the program ends; with
    // room again, Try Again saves it, and the program ends.
    ASSERT_TRUE(run.quitWithCtrlQ());
    const QString atQuit = uiText("preferences_unsaved_at_quit_title");
    ASSERT_TRUE(waitUntil([&] { return windowShown(program, atQuit); }, 20s)) << program.log().toStdString();
    const QString told = heardOnceItSays(program, run.why());
    EXPECT_TRUE(told.contains(uiTextArg("preferences_lost_at_quit_one", {ModelFieldRun::choice()})
                              + QStringLiteral("\n\n") + run.why() + QStringLiteral("\n\n") + run.details()))
        << told.toStdString();
    screenshot(QStringLiteral("preferences-unsaved-at-quit"));
    EXPECT_TRUE(program.isRunning());
    EXPECT_EQ(storedPreference(run.home, kModelKey), QStringLiteral("local-model2abcdefghijkl"));
    ASSERT_TRUE(setFileSizeLimitOf(program.pid(), RLIM_INFINITY));
    ASSERT_TRUE(press(program, uiText("preferences_try_again")));
    ASSERT_TRUE(program.waitForExit()) << program.log().toStdString();
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process().exitCode(), 0);
    EXPECT_EQ(storedPreference(run.home, kModelKey), QStringLiteral("local-model2abcdefghijklzz"));
}

// The disk under the preferences full while the user types into the Model
// field, pauses until the window that says so is up, and types on: the window
// comes up beside the sheet without taking the keyboard, so every key typed
// after the pause reaches the field, none closes the window unread, and a
// screen reader hears it as it comes.
TEST(PreferencesSession, KeysTypedOnAfterTheNotSavedWindowCameReachTheField)
{
    ScreenReaderEvents heard;
    ASSERT_TRUE(heard.listening());
    ModelFieldRun run;
    RunningProgram& program = *run.program;
    ASSERT_TRUE(run.openSheet());
    const auto& field = *run.model;
    const QString before = QStringLiteral("local-model2");
    const auto sheet = activeWindow();
    ASSERT_TRUE(sheet);

    ASSERT_TRUE(setFileSizeLimitOf(program.pid(), 0));
    run.typeIntoModel(QStringLiteral("abc"));
    ASSERT_TRUE(waitUntil([&] { return run.reader->text(field) == before + QStringLiteral("abc"); }, 20s))
        << run.reader->text(field).value_or(QStringLiteral("<none>")).toStdString();
    // The pause: as long as the window takes to come up.
    const QString notSaved = uiText("preferences_not_saved_title");
    ASSERT_TRUE(waitUntil([&] { return windowShown(program, notSaved); }, 20s)) << program.log().toStdString();
    EXPECT_EQ(activeWindow(), sheet) << "the window took the keyboard";
    {
        const KeyRepeatOff noRepeat;
        playKeys(typistKeys(QStringLiteral(" xyz"), {12ms, 8ms}), X11TestKeyboard::Device::xtest);
    }
    EXPECT_TRUE(waitUntil([&] { return run.reader->text(field) == before + QStringLiteral("abc xyz"); }, 20s))
        << run.reader->text(field).value_or(QStringLiteral("<none>")).toStdString();
    EXPECT_TRUE(windowShown(program, notSaved)) << "a key closed the window unread";
    heard.catchUp(field);
    EXPECT_TRUE(heard.told(program.pid(), run.why())) << heard.transcript(program.pid()).toStdString();

    // Read and closed by its button, the window goes; the field keeps what was typed.
    ASSERT_TRUE(press(program, uiText("ok")));
    EXPECT_TRUE(waitUntil([&] { return !windowShown(program, notSaved); }));
    EXPECT_EQ(run.reader->text(field), before + QStringLiteral("abc xyz"));
}

// The disk under the preferences full while the user changes one choice
// after another, after the window that told the first failure was closed:
// the sheet, and the settings page once the sheet is done, keep a note on the
// screen that names every choice not saved and why, which a screen reader
// hears as it comes; once the disk has room again, a save works and the note
// goes from the page.
TEST(PreferencesSession, ChoicesNotSavedAreShownWhereTheyAreChangedUntilASaveWorks)
{
    ScreenReaderEvents heard;
    ASSERT_TRUE(heard.listening());
    ModelFieldRun run;
    RunningProgram& program = *run.program;
    ASSERT_TRUE(run.openSheet());
    const auto baseUrl = run.reader->find(QStringLiteral("text"), uiText("ai_field_base_url").toUpper());
    ASSERT_TRUE(baseUrl);
    EXPECT_TRUE(run.notSavedNotesShown().isEmpty());

    ASSERT_TRUE(setFileSizeLimitOf(program.pid(), 0));
    run.typeIntoModel(QStringLiteral("a"));
    const QString notSaved = uiText("preferences_not_saved_title");
    ASSERT_TRUE(waitUntil([&] { return windowShown(program, notSaved); }, 20s)) << program.log().toStdString();
    ASSERT_TRUE(press(program, uiText("ok")));
    ASSERT_TRUE(waitUntil([&] { return !windowShown(program, notSaved); }));

    // Two more choices the file does not take: the Base URL (kept once its
    // editing ends) and the Model again. No window; the note names both.
    // The sheet's note takes room above its fields: the Model field is
    // reached with Tab from there, as it may be out of sight.
    run.typeInto(*baseUrl, QStringLiteral("/v2"));
    const QString modelName = uiText("ai_field_model").toUpper();
    for (int tabs = 0; tabs < 4; ++tabs) {
        X11TestKeyboard().tap("Tab");
        if (waitUntil([&] {
                const auto focused = run.reader->focused();
                return focused && run.reader->name(*focused) == modelName;
            }))
            break;
    }
    X11TestKeyboard().tap("End");
    playKeys(typistKeys(QStringLiteral("b"), {12ms, 8ms}), X11TestKeyboard::Device::xtest);
    ASSERT_TRUE(run.modelHolds(QStringLiteral("local-model2ab"))) << run.modelText().toStdString();
    const QString vendor = QStringLiteral("Custom (OpenAI-compatible)");
    const QString both = uiTextArg(
        "preferences_not_saved_many",
        {QLocale().createSeparatedList(
            {uiTextArg("preference_name_ai_field", {uiText("ai_field_base_url"), vendor}), ModelFieldRun::choice()})});
    // The sheet's, and the page's under it.
    const auto allSay = [&](const QStringList& notes, qsizetype count) {
        if (notes.size() != count) return false;
        for (const QString& note : notes)
            if (!note.contains(both) || !note.contains(run.why())) return false;
        return true;
    };
    QStringList shown;
    EXPECT_TRUE(waitUntil([&] { return allSay(shown = run.notSavedNotesShown(), 2); }, 20s))
        << shown.join(QLatin1Char('|')).toStdString();
    screenshot(QStringLiteral("preferences-not-saved-note-sheet"));
    EXPECT_FALSE(windowShown(program, notSaved)) << "told once a stretch of failures in a window";
    heard.catchUp(*run.model);
    const auto told = heard.toldBy(program.pid(), both);
    EXPECT_TRUE(told && told->alert) << heard.transcript(program.pid()).toStdString();

    // Done: the settings page under the sheet still says it.
    ASSERT_TRUE(press(program, uiText("settings_ai_done")));
    ASSERT_TRUE(waitUntil([&] { return windowsOfProcess(program.pid()).size() == 1; }, 20s));
    EXPECT_TRUE(waitUntil([&] { return allSay(shown = run.notSavedNotesShown(), 1); }, 20s))
        << shown.join(QLatin1Char('|')).toStdString();

    screenshot(QStringLiteral("preferences-not-saved-note-page"));

    // Room again: the next save works (tried again by itself), and the note goes.
    ASSERT_TRUE(setFileSizeLimitOf(program.pid(), RLIM_INFINITY));
    EXPECT_TRUE(
        waitUntil([&] { return storedPreference(run.home, kModelKey) == QStringLiteral("local-model2ab"); }, 30s))
        << storedPreference(run.home, kModelKey).toStdString();
    EXPECT_TRUE(waitUntil([&] { return run.notSavedNotesShown().isEmpty(); }, 20s))
        << run.notSavedNotesShown().join(QLatin1Char('|')).toStdString();
}

// A key typed while the keyring does not answer (stopped), and the disk full
// when the user quits: the quit waits for the keyring, notes the key for the
// next start to tell, and since the file does not take that note either, the
// window says so before the program ends, rather than the note going with it
// in silence; with room again, Try Again saves it.
TEST(PreferencesSession, AKeyTheKeyringHasNotStoredAtQuitIsNotedOrTold)
{
    ModelFieldRun run;
    RunningProgram& program = *run.program;
    ASSERT_TRUE(run.openSheet());
    const auto key = run.keyField();
    ASSERT_TRUE(key);
    const qint64 keyring = secretServicePid();
    ASSERT_GT(keyring, 0) << "no keyring on the session bus";
    // Whatever happens below, the keyring runs again.
    const std::shared_ptr<void> resumed(nullptr, [keyring](void*) { ::kill(pid_t(keyring), SIGCONT); });
    ASSERT_EQ(::kill(pid_t(keyring), SIGSTOP), 0);
    ASSERT_TRUE(setFileSizeLimitOf(program.pid(), 0));
    run.typeInto(*key, QStringLiteral("sk-typed"));
    // The field shows dots, which a screen reader is not given; the pane says the keyring keeps the key waiting.
    ASSERT_TRUE(heardOnceItSays(program, uiText("ai_keyring_no_answer")).contains(uiText("ai_keyring_no_answer")));
    ASSERT_TRUE(run.quitWithCtrlQ());

    const QString atQuit = uiText("preferences_unsaved_at_quit_title");
    ASSERT_TRUE(waitUntil([&] { return windowShown(program, atQuit); }, 30s)) << program.log().toStdString();
    const QString told = heardOnceItSays(program, run.why());
    EXPECT_TRUE(told.contains(uiTextArg("preferences_lost_at_quit_one", {uiText("preference_name_unstored_keys")})
                              + QStringLiteral("\n\n") + run.why() + QStringLiteral("\n\n") + run.details()))
        << told.toStdString();
    EXPECT_EQ(storedPreference(run.home, QStringLiteral("quilo.ai.unstoredSecrets")), QStringLiteral("<absent>"));
    ASSERT_TRUE(setFileSizeLimitOf(program.pid(), RLIM_INFINITY));
    ASSERT_TRUE(press(program, uiText("preferences_try_again")));
    ASSERT_TRUE(program.waitForExit()) << program.log().toStdString();
    EXPECT_EQ(program.process().exitCode(), 0);
    EXPECT_TRUE(storedPreference(run.home, QStringLiteral("quilo.ai.unstoredSecrets"))
                    .contains(QStringLiteral("ai.customOpenAI.apiKey")));
}

// A choice the disk does not take when the user quits, and the disk still
// full: Try Again tells it again, and Quit Anyway ends the program without
// it, as the window said; the log says it too.
TEST(PreferencesSession, QuitAnywayLeavesTheChoiceUnsavedAsTold)
{
    ModelFieldRun run;
    RunningProgram& program = *run.program;
    ASSERT_TRUE(run.openSheet());
    ASSERT_TRUE(setFileSizeLimitOf(program.pid(), 0));
    run.typeIntoModel(QStringLiteral("x"));
    ASSERT_TRUE(run.modelHolds(QStringLiteral("local-model2x"))) << run.modelText().toStdString();
    const QString notSaved = uiText("preferences_not_saved_title");
    ASSERT_TRUE(waitUntil([&] { return windowShown(program, notSaved); }, 20s));
    ASSERT_TRUE(press(program, uiText("ok")));
    ASSERT_TRUE(waitUntil([&] { return !windowShown(program, notSaved); }));
    ASSERT_TRUE(run.quitWithCtrlQ());
    const QString atQuit = uiText("preferences_unsaved_at_quit_title");
    ASSERT_TRUE(waitUntil([&] { return windowShown(program, atQuit); }, 20s)) << program.log().toStdString();
    ASSERT_TRUE(press(program, uiText("preferences_try_again")));
    // Still full: said again, in a window of its own.
    ASSERT_TRUE(waitUntil([&] { return windowShown(program, atQuit) && program.isRunning(); }, 20s));
    ASSERT_TRUE(
        heardOnceItSays(program, uiText("preferences_quit_anyway")).contains(uiText("preferences_quit_anyway")));
    ASSERT_TRUE(press(program, uiText("preferences_quit_anyway")));
    ASSERT_TRUE(program.waitForExit()) << program.log().toStdString();
    EXPECT_EQ(program.process().exitCode(), 0);
    EXPECT_EQ(storedPreference(run.home, kModelKey), QStringLiteral("local-model2"));
    EXPECT_TRUE(program.log().contains(QStringLiteral("quitting without the changes of the preferences that could "
                                                      "not be saved, as the user chose: ")
                                       + kModelKey))
        << program.log().toStdString();
}

// A choice the disk does not take (room for a few bytes, not for the file
// with the change), and the program ended by a signal, as a logout or a
// service stop ends it: it asks nobody, tries once more and ends, and the next
// start names the choice that was lost.
TEST(PreferencesSession, ASignalEndsTheProgramWithoutAskingAndTheNextStartNamesTheChoiceLost)
{
    ModelFieldRun run;
    RunningProgram& program = *run.program;
    ASSERT_TRUE(run.openSheet());
    ASSERT_TRUE(setFileSizeLimitOf(program.pid(), rlim_t(QFileInfo(run.home.preferencesPath()).size())));
    run.typeIntoModel(QStringLiteral("x"));
    ASSERT_TRUE(run.modelHolds(QStringLiteral("local-model2x"))) << run.modelText().toStdString();
    ASSERT_TRUE(waitUntil([&] { return windowShown(program, uiText("preferences_not_saved_title")); }, 20s));
    program.terminate();
    EXPECT_TRUE(program.waitForExit(60s))
        << "asks: " << windowShown(program, uiText("preferences_unsaved_at_quit_title")) << "\n"
        << program.log().toStdString();
    EXPECT_EQ(program.process().exitCode(), 0);
    EXPECT_EQ(storedPreference(run.home, kModelKey), QStringLiteral("local-model2"));

    RunningProgram next(run.home, {kAccessible});
    const QString detail = uiTextArg("preferences_lost_last_quit_detail", {ModelFieldRun::choice()});
    ASSERT_TRUE(waitUntil([&] { return windowShown(next, uiText("preferences_lost_last_quit_title")); }, 60s))
        << next.log().toStdString();
    EXPECT_TRUE(heardOnceItSays(next, detail).contains(detail));
    next.terminate();
    EXPECT_TRUE(next.waitForExit());
    // Said once: the start after says nothing more.
    RunningProgram third(run.home);
    ASSERT_TRUE(third.waitForLog(kLaunchDone)) << third.log().toStdString();
    EXPECT_FALSE(windowShown(third, uiText("preferences_lost_last_quit_title")));
    third.terminate();
    EXPECT_TRUE(third.waitForExit());
}
