#include "desktop/text/Strings.h"
#include "support/AccessibleApplication.h"
#include "support/FileSizeLimit.h"
#include "support/ScreenReader.h"
#include "support/ShellSupport.h"
#include "support/TestSupport.h"
#include "support/X11TestInput.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <gtest/gtest.h>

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
    python.waitForFinished(10'000);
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
    ProgramHome home(ProgramHome::Runtime::ownFolder);
    ASSERT_TRUE(seedLibrary(home, {{}, true}));
    ASSERT_TRUE(installDefaultWhisperModel(home));
    ASSERT_TRUE(
        writePreferences(home,
                         QJsonDocument(QJsonObject{{QStringLiteral("quilo.ai.vendor"), QStringLiteral("customOpenAI")},
                                                   {kModelKey, QStringLiteral("local-model2")}})
                             .toJson()));
    RunningProgram program(home, {kAccessible});
    ASSERT_TRUE(program.waitForLog(kLaunchDone)) << program.log().toStdString();
    auto reader = AccessibleApplication::ofProcess(program.pid(), 30s);
    ASSERT_TRUE(reader.has_value());
    const auto outline = [&] { return reader->outline().join(QLatin1Char('\n')).toStdString(); };

    // Settings, then the AI engine's Change…: the sheet opens on the stored
    // vendor, Custom (OpenAI-compatible), with its MODEL field.
    std::optional<AccessibleApplication::Element> settings;
    ASSERT_TRUE(waitUntil(
        [&] { return (settings = reader->find(QStringLiteral("list item"), uiText("settings"))).has_value(); }, 20s))
        << outline();
    const auto settingsPlace = reader->extents(*settings);
    ASSERT_TRUE(settingsPlace.has_value());
    clickAt(*settingsPlace);
    ASSERT_TRUE(waitUntil(
        [&] { return pressAccessibleButton(program.pid(), {uiText("settings_ai_change")}).has_value(); }, 20s))
        << outline();
    std::optional<AccessibleApplication::Element> model;
    ASSERT_TRUE(waitUntil(
        [&] {
            // The label reads in capitals.
            model = reader->find(QStringLiteral("text"), uiText("ai_field_model").toUpper());
            return model && reader->text(*model) == QStringLiteral("local-model2");
        },
        20s))
        << outline();
    const auto typeIntoModel = [&](const QString& keys) {
        const auto place = reader->extents(*model);
        ASSERT_TRUE(place.has_value());
        clickAt(*place);
        X11TestKeyboard keyboard;
        keyboard.tap("End");
        playKeys(typistKeys(keys, {12ms, 8ms}), X11TestKeyboard::Device::xtest);
    };
    const auto fieldHolds = [&](const QString& text) {
        return waitUntil([&] { return reader->text(*model) == text; }, 20s);
    };
    const QString notSaved = uiText("preferences_not_saved_title");
    const QString choice =
        uiTextArg("preference_name_ai_field", {uiText("ai_field_model"), QStringLiteral("Custom (OpenAI-compatible)")});
    const QString why = uiText("preferences_write_size_limit");
    const QString details = uiTextArg("store_open_details",
                                      {home.preferencesPath()
                                       + QStringLiteral(": the file size limit set for the "
                                                        "program (ulimit -f) is reached")});
    // The window that says the choice was not saved: what, why, then the details.
    const auto expectToldNotSaved = [&](const char* shot) {
        ASSERT_TRUE(waitUntil([&] { return windowShown(program, notSaved); }, 20s)) << program.log().toStdString();
        const QString told = heardOnceItSays(program, why);
        const QString what = uiTextArg("preferences_not_saved_one", {choice});
        ASSERT_TRUE(told.contains(what + QStringLiteral("\n\n") + why + QStringLiteral("\n\n") + details))
            << told.toStdString();
        screenshot(QString::fromLatin1(shot));
        ASSERT_TRUE(pressAccessibleButton(program.pid(), {uiText("ok")}));
        ASSERT_TRUE(waitUntil([&] { return !windowShown(program, notSaved); }));
    };

    // Full: every key reaches the field, the window comes once the typing pauses.
    ASSERT_TRUE(setFileSizeLimitOf(program.pid(), 0));
    typeIntoModel(QStringLiteral("abcdefghij"));
    EXPECT_TRUE(fieldHolds(QStringLiteral("local-model2abcdefghij"))) << reader->text(*model)->toStdString();
    expectToldNotSaved("preferences-not-saved");
    EXPECT_EQ(storedPreference(home, kModelKey), QStringLiteral("local-model2"));

    // Room again: the next change is saved, with the ones before it.
    ASSERT_TRUE(setFileSizeLimitOf(program.pid(), RLIM_INFINITY));
    typeIntoModel(QStringLiteral("kl"));
    EXPECT_TRUE(fieldHolds(QStringLiteral("local-model2abcdefghijkl")));
    EXPECT_TRUE(waitUntil([&] {
        return storedPreference(home, kModelKey) == QStringLiteral("local-model2abcdefghijkl");
    })) << storedPreference(home, kModelKey).toStdString();

    // Full again: told again.
    ASSERT_TRUE(setFileSizeLimitOf(program.pid(), 0));
    typeIntoModel(QStringLiteral("zz"));
    EXPECT_TRUE(fieldHolds(QStringLiteral("local-model2abcdefghijklzz")));
    expectToldNotSaved("preferences-not-saved-again");
    EXPECT_EQ(storedPreference(home, kModelKey), QStringLiteral("local-model2abcdefghijkl"));

    // Quit with Ctrl+Q in the main window: the choice still not saved is told
    // before the program ends; with room again, Try Again saves it, and the
    // program ends.
    ASSERT_TRUE(pressAccessibleButton(program.pid(), {uiText("settings_ai_done")}));
    const auto mainWindow = windowOfProcess(program.pid());
    ASSERT_TRUE(mainWindow.has_value());
    ASSERT_TRUE(waitUntil([&] { return activeWindow() == *mainWindow; }));
    X11TestKeyboard().chord({"Control_L"}, "q");
    const QString atQuit = uiText("preferences_unsaved_at_quit_title");
    ASSERT_TRUE(waitUntil([&] { return windowShown(program, atQuit); }, 20s)) << program.log().toStdString();
    const QString told = heardOnceItSays(program, why);
    EXPECT_TRUE(told.contains(uiTextArg("preferences_lost_at_quit_one", {choice}) + QStringLiteral("\n\n") + why
                              + QStringLiteral("\n\n") + details))
        << told.toStdString();
    screenshot(QStringLiteral("preferences-unsaved-at-quit"));
    EXPECT_TRUE(program.isRunning());
    EXPECT_EQ(storedPreference(home, kModelKey), QStringLiteral("local-model2abcdefghijkl"));
    ASSERT_TRUE(setFileSizeLimitOf(program.pid(), RLIM_INFINITY));
    ASSERT_TRUE(pressAccessibleButton(program.pid(), {uiText("preferences_try_again")}));
    ASSERT_TRUE(program.waitForExit()) << program.log().toStdString();
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process().exitCode(), 0);
    EXPECT_EQ(storedPreference(home, kModelKey), QStringLiteral("local-model2abcdefghijklzz"));
}
