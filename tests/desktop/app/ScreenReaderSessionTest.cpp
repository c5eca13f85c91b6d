// The program as a screen reader user meets it: started as a user starts it,
// read from another process over the session's accessibility bus, driven by
// real keys and by the screen reader's own Press action. Nothing here
// activates a window or places the focus: where the keyboard is, and what is
// read out, is the program's doing.
#include "desktop/text/Strings.h"
#include "support/AccessibleApplication.h"
#include "support/LocalHttpServer.h"
#include "support/ScreenReader.h"
#include "support/ScreenReaderEvents.h"
#include "support/ShellSupport.h"
#include "support/StatusNotifierHost.h"
#include "support/TestReceiver.h"
#include "support/TestSupport.h"
#include "support/X11TestInput.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <functional>
#include <gtest/gtest.h>

using namespace quilo;
using namespace quilo::test;

namespace {
const QString kLaunchDone = QStringLiteral("LaunchWiring: launch steps done");
const QString kAccessible = QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
using Element = AccessibleApplication::Element;

// The element a screen reader finds with the keyboard focus, once it is one
// that `wanted` accepts; described for a failure's message either way.
struct FocusSeen {
    std::optional<Element> element;
    QString described;
};
FocusSeen waitForFocus(AccessibleApplication& reader,
                       const std::function<bool(AccessibleApplication&, const Element&)>& wanted)
{
    FocusSeen seen;
    waitUntil(
        [&] {
            seen.element = reader.focused();
            seen.described = seen.element ? reader.describe(*seen.element) : QStringLiteral("<nothing>");
            return seen.element && wanted(reader, *seen.element);
        },
        std::chrono::seconds(20));
    if (seen.element && !wanted(reader, *seen.element)) seen.element.reset();
    return seen;
}

// A control with this role and name.
auto control(const QString& role, const QString& name)
{
    return [role, name](AccessibleApplication& reader, const Element& element) {
        return reader.roleName(element) == role && reader.name(element) == name;
    };
}

// The main window's page list has the keyboard, on the row of `page` (a title key).
void expectKeyboardOnThePageList(AccessibleApplication& reader, const char* page)
{
    const FocusSeen seen = waitForFocus(reader, control(QStringLiteral("list item"), uiText(page)));
    EXPECT_TRUE(seen.element) << "focused: " << seen.described.toStdString();
}

// The program's one window once it is the active one, with a title starting `title`.
std::optional<unsigned long> activeWindowTitled(RunningProgram& program, const QString& title)
{
    std::optional<unsigned long> window;
    const bool found = waitUntil(
        [&] {
            window = windowOfProcess(program.pid());
            return window && activeWindow() == window && windowTitle(*window).startsWith(title);
        },
        std::chrono::seconds(30));
    return found ? window : std::nullopt;
}

QByteArray chatReply(const QString& text)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("choices"),
                                      QJsonArray{QJsonObject{{QStringLiteral("message"),
                                                              QJsonObject{{QStringLiteral("content"), text}}}}}}})
        .toJson(QJsonDocument::Compact);
}

// The home of a user who finished setup, with the default model installed.
void setUpDone(const ProgramHome& home)
{
    ASSERT_TRUE(seedLibrary(home, {{}, true}));
    ASSERT_TRUE(installDefaultWhisperModel(home));
}

// Waits for the program's launch, and finds it on the accessibility bus.
void launched(RunningProgram& program, std::optional<AccessibleApplication>& reader)
{
    ASSERT_TRUE(program.waitForLog(kLaunchDone))
        << "running: " << program.isRunning() << ", exit " << program.process().exitStatus() << "/"
        << program.process().exitCode() << ": " << program.process().errorString().toStdString() << "\n"
        << program.log().toStdString();
    reader = AccessibleApplication::ofProcess(program.pid(), std::chrono::seconds(20));
    ASSERT_TRUE(reader.has_value());
}

// The main buttons of the wizard's steps, up to its last one.
QStringList wizardButtons()
{
    return {uiText("onboarding_get_started"), uiText("onboarding_continue"), uiText("onboarding_continue_anyway")};
}

// Whether a screen reader finds a push button of this name, shown and enabled.
bool buttonReady(AccessibleApplication& reader, const QString& name)
{
    const auto button = reader.find(QStringLiteral("push button"), name);
    return button && reader.hasState(*button, AccessibleApplication::kShowing)
        && reader.hasState(*button, AccessibleApplication::kEnabled);
}

// Presses the wizard's main buttons, as a screen reader user does, until the
// push button `name` is there to press.
void pressOnTo(RunningProgram& program, AccessibleApplication& reader, const QString& name)
{
    const QStringList pressed = pressOnUntil(program, wizardButtons(), [&] { return buttonReady(reader, name); });
    ASSERT_TRUE(buttonReady(reader, name)) << "pressed: " << pressed.join(QStringLiteral(", ")).toStdString() << "\n"
                                           << program.log().toStdString();
}

// Presses the wizard's `button` that ends it, and the main window comes,
// active, with the keyboard on its page list, on the row of `page`.
void pressOnToThePageList(RunningProgram& program, AccessibleApplication& reader, const QString& button,
                          const char* page)
{
    ASSERT_TRUE(pressAccessibleButton(program.pid(), {button}));
    ASSERT_TRUE(activeWindowTitled(program, uiText(page))) << "the main window";
    expectKeyboardOnThePageList(reader, page);
}

// A user who finished setup, and the program started as they start it: its
// main window active on the status page, with the keyboard on its page list.
struct MainWindowRun {
    ProgramHome home{ProgramHome::Runtime::ownFolder};
    std::optional<RunningProgram> program;
    std::optional<AccessibleApplication> reader;
    unsigned long window = 0;
};

void startMainWindow(MainWindowRun& run)
{
    ASSERT_NO_FATAL_FAILURE(setUpDone(run.home));
    run.program.emplace(run.home, QStringList{kAccessible});
    ASSERT_NO_FATAL_FAILURE(launched(*run.program, run.reader));
    const auto window = activeWindowTitled(*run.program, uiText("status"));
    ASSERT_TRUE(window) << "the main window, active";
    run.window = *window;
    expectKeyboardOnThePageList(*run.reader, "status");
}

// Down in the page list: the history page, with its search field and list.
void goToHistory(const MainWindowRun& run)
{
    X11TestKeyboard keyboard;
    keyboard.tap("Down");
    ASSERT_TRUE(waitUntil([&] { return windowTitle(run.window).startsWith(uiText("history")); }))
        << windowTitle(run.window).toStdString();
}

// A new user's first run, its models taken from `hub`, pressed on as a
// screen reader user presses the wizard's main buttons, up to the model
// stage, where Download Model is ready.
struct WizardRun {
    ProgramHome home{ProgramHome::Runtime::ownFolder};
    std::optional<RunningProgram> program;
    std::optional<AccessibleApplication> reader;
};

void startOnTheModelStage(WizardRun& run, const LocalHttpServer& hub)
{
    ASSERT_TRUE(writePreferences(
        run.home,
        QJsonDocument(QJsonObject{{QStringLiteral("quilo.models.hubURL"), hub.url(QStringLiteral("/hub/"))}})
            .toJson()));
    run.program.emplace(run.home, QStringList{kAccessible});
    ASSERT_NO_FATAL_FAILURE(launched(*run.program, run.reader));
    ASSERT_NO_FATAL_FAILURE(pressOnTo(*run.program, *run.reader, uiText("onboarding_download_model")));
}
}  // namespace

// With setup done, the program started as a user starts it, with or without a
// tray, opens its main window with the keyboard on the page list, on the row
// of the page shown: a screen reader finds it there with no key pressed, and
// the first key acts on it (Down opens the next page). Closed and brought
// back from the tray, the window has the keyboard where the user left it.
TEST(ScreenReader, TheMainWindowOpensWithTheKeyboardOnItsPageList)
{
    for (const bool tray : {false, true}) {
        SCOPED_TRACE(tray ? "with a tray" : "without a tray");
        std::optional<StatusNotifierHost> host;
        if (tray) host.emplace();
        ProgramHome home(ProgramHome::Runtime::ownFolder);
        ASSERT_NO_FATAL_FAILURE(setUpDone(home));
        RunningProgram program(home, {kAccessible});
        std::optional<AccessibleApplication> reader;
        ASSERT_NO_FATAL_FAILURE(launched(program, reader));
        const auto window = activeWindowTitled(program, uiText("status"));
        ASSERT_TRUE(window) << "the main window, active";
        expectKeyboardOnThePageList(*reader, "status");

        X11TestKeyboard keyboard;
        keyboard.tap("Down");
        EXPECT_TRUE(waitUntil([&] { return windowTitle(*window).startsWith(uiText("history")); }))
            << windowTitle(*window).toStdString();
        expectKeyboardOnThePageList(*reader, "history");

        if (tray) {
            SCOPED_TRACE("back from the tray");
            ASSERT_TRUE(waitUntil([&] { return !host->itemService().isEmpty(); }));
            requestClose(*window);
            ASSERT_TRUE(waitUntil([&] { return !windowOfProcess(program.pid()); })) << "hidden into the tray";
            std::optional<StatusNotifierHost::MenuNode> open;
            ASSERT_TRUE(waitUntil([&] {
                const auto menu = host->menu();
                open = menu ? menu->item(uiText("open_app")) : std::nullopt;
                return open.has_value();
            }));
            ASSERT_TRUE(host->click(open->id));
            ASSERT_TRUE(activeWindowTitled(program, uiText("history")));
            expectKeyboardOnThePageList(*reader, "history");
        }
        program.terminate();
        EXPECT_TRUE(program.waitForExit());
    }
}

// Settings → Run Setup shows the wizard with the keyboard on Get Started, and
// Return there goes on. Skipping its last step brings the main window back
// with the keyboard on the page list, on the settings page it came from.
TEST(ScreenReader, SetupRunAgainStartsOnGetStartedAndSkipReturnsToThePageList)
{
    MainWindowRun run;
    ASSERT_NO_FATAL_FAILURE(startMainWindow(run));
    RunningProgram& program = *run.program;
    AccessibleApplication& reader = *run.reader;

    // The settings page is the last but one of the list.
    X11TestKeyboard keyboard;
    keyboard.tap("End");
    keyboard.tap("Up");
    ASSERT_TRUE(waitUntil([&] { return windowTitle(run.window).startsWith(uiText("settings")); }))
        << windowTitle(run.window).toStdString();
    ASSERT_TRUE(waitUntil([&] { return buttonReady(reader, uiText("settings_rerun_setup_action")); }));
    ASSERT_TRUE(pressAccessibleButton(program.pid(), {uiText("settings_rerun_setup_action")}));

    const FocusSeen start =
        waitForFocus(reader, control(QStringLiteral("push button"), uiText("onboarding_get_started")));
    EXPECT_TRUE(start.element) << "focused: " << start.described.toStdString();
    keyboard.tap("Return");
    EXPECT_TRUE(waitUntil([&] {
        return accessibleNamesOfProcess(program.pid()).contains(uiText("onboarding_how_title"));
    })) << "Return on Get Started goes on to how Quilo works";

    const QString skip = uiText("onboarding_ai_skip");
    ASSERT_NO_FATAL_FAILURE(pressOnTo(program, reader, skip));
    pressOnToThePageList(program, reader, skip, "settings");
    program.terminate();
    EXPECT_TRUE(program.waitForExit());
}

// The first-run wizard opens on Get Started. On its last step, the cloud
// form of a vendor in use: Test Again's success and its failure are both
// read out as they appear, the failure with what the vendor said and that the
// test failed. The vendor stays the one in use and Finish stays on (the
// engine still works as stored); Finish brings the main window with the
// keyboard on its page list.
TEST(ScreenReader, ACloudTestsOutcomesAreReadOutAndFinishLeadsToThePageList)
{
    LocalHttpServer vendor;
    ScreenReaderEvents events;
    ASSERT_TRUE(events.listening());
    ASSERT_TRUE(storeLocalVendorKey());
    ProgramHome home(ProgramHome::Runtime::ownFolder);
    ASSERT_TRUE(installDefaultWhisperModel(home));
    ASSERT_TRUE(
        writePreferences(home, QJsonDocument(localVendorPreferences(vendor.url(QStringLiteral("/v1")))).toJson()));
    RunningProgram program(home, {kAccessible});
    std::optional<AccessibleApplication> reader;
    ASSERT_NO_FATAL_FAILURE(launched(program, reader));
    const FocusSeen start =
        waitForFocus(*reader, control(QStringLiteral("push button"), uiText("onboarding_get_started")));
    EXPECT_TRUE(start.element) << "focused: " << start.described.toStdString();

    const QString testAgain = uiText("ai_test_again");
    ASSERT_NO_FATAL_FAILURE(pressOnTo(program, *reader, testAgain));

    vendor.enqueue(ScriptedReply::json(200, chatReply(QStringLiteral("Hello"))));
    ASSERT_TRUE(pressAccessibleButton(program.pid(), {testAgain}));
    EXPECT_TRUE(waitUntil([&] { return events.told(program.pid(), uiText("ai_test_ok")); }))
        << events.transcript(program.pid()).toStdString();

    vendor.enqueue(ScriptedReply::json(500, R"({"error":{"message":"boom"}})"));
    ASSERT_TRUE(waitUntil([&] { return buttonReady(*reader, testAgain); }));
    ASSERT_TRUE(pressAccessibleButton(program.pid(), {testAgain}));
    std::optional<ScreenReaderEvents::Event> failure;
    EXPECT_TRUE(waitUntil([&] { return (failure = events.toldBy(program.pid(), QStringLiteral("boom"))).has_value(); }))
        << events.transcript(program.pid()).toStdString();
    if (failure) {
        EXPECT_EQ(failure->description, uiText("ai_test_failed"));
    }
    EXPECT_TRUE(reader->find(QStringLiteral("label"), uiText("ai_in_use"))) << "the stored vendor is still in use";
    const QString finish = uiText("onboarding_finish");
    ASSERT_TRUE(waitUntil([&] { return buttonReady(*reader, finish); })) << "the engine still works as stored";

    pressOnToThePageList(program, *reader, finish, "status");
    program.terminate();
    EXPECT_TRUE(program.waitForExit());
}

namespace {
// The size of the model file a running download writes in `home`, -1 while there is none.
qint64 modelPartSize(const ProgramHome& home)
{
    QDirIterator it(home.appData(), {QStringLiteral("*.part")}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    return it.hasNext() ? QFileInfo(it.next()).size() : qint64(-1);
}

// The value an element shows (a progress bar's), as a screen reader reads it; none when it is gone.
std::optional<double> shownValue(AccessibleApplication& reader, const Element& element)
{
    const QDBusMessage answer =
        reader.ask(element, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                   {QStringLiteral("org.a11y.atspi.Value"), QStringLiteral("CurrentValue")});
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) return std::nullopt;
    return answer.arguments().constFirst().value<QDBusVariant>().variant().toDouble();
}

// What a screen reader was told of `element` after it had the focus: the
// focus moving, or its name said again.
QStringList toldOf(const ScreenReaderEvents& events, qint64 pid, const Element& element)
{
    QStringList told;
    for (const ScreenReaderEvents::Event& event : events.of(pid))
        if (event.kind == u"focus" || (event.kind == u"name" && AccessibleApplication::same(event.element, element)))
            told << event.kind + u' ' + event.role + u' ' + event.name + u' ' + event.element.path;
    return told;
}
}  // namespace

// While a model downloads in the first-run wizard, its progress reported
// several times a second, the keyboard and a screen reader stay where they
// are. On the model stage, started with Return on the chosen model: the
// keyboard waits while the cards are off, nothing is said again, and the
// progress bar a screen reader found, named by its model, is the one that
// fills. Back on the engine stage: the keyboard stays on the Whisper card.
TEST(ScreenReader, TheKeyboardStaysWhereItIsWhileAModelDownloads)
{
    // At most 16 MB a second (a piece a millisecond), then the hub holds the rest back.
    constexpr qint64 kSent = 64 << 20;
    LocalHttpServer hub;
    hub.setHandler([](const RecordedRequest&) {
        ScriptedReply reply;
        reply.body = QByteArray(kSent + (1 << 20), 'm');
        reply.stallAfter = kSent;
        reply.chunkSize = 16 * 1024;
        return reply;
    });
    ScreenReaderEvents events;
    ASSERT_TRUE(events.listening());
    WizardRun run;
    ASSERT_NO_FATAL_FAILURE(startOnTheModelStage(run, hub));
    RunningProgram& program = *run.program;
    AccessibleApplication& reader = *run.reader;
    const auto role = [](const char* wanted) {
        return [wanted](AccessibleApplication& r, const Element& element) {
            return r.roleName(element) == QLatin1String(wanted);
        };
    };
    const FocusSeen model = waitForFocus(reader, role("radio button"));
    ASSERT_TRUE(model.element) << "on the chosen model: " << model.described.toStdString();
    const QString modelName = reader.name(*model.element);

    X11TestKeyboard keyboard;
    keyboard.tap("Return");
    ASSERT_TRUE(program.waitForLog(QStringLiteral("Model download started"))) << program.log().toStdString();
    std::optional<Element> bar;
    ASSERT_TRUE(waitUntil([&] {
        bar = reader.find(QStringLiteral("progress bar"), modelName);
        return bar.has_value();
    })) << reader.outline().join(u'\n').toStdString();
    // The model comes from a server in this process, which sends only while
    // this loop runs: a walk of the whole tree at each turn would hold it back
    // for seconds on a busy machine. The bar found, its value alone is read.
    ASSERT_TRUE(waitUntil([&] { return shownValue(reader, *bar).value_or(0) > 0; }, kProgramWait))
        << "the bar shows " << shownValue(reader, *bar).value_or(-1) << "\n"
        << reader.outline().join(u'\n').toStdString();
    // Away from the card, turned off as the download runs.
    const FocusSeen waiting = waitForFocus(reader, [&](AccessibleApplication& r, const Element& element) {
        return !AccessibleApplication::same(element, *model.element) && !r.name(element).isEmpty();
    });
    ASSERT_TRUE(waiting.element) << "focused: " << waiting.described.toStdString();
    events.catchUp(*waiting.element);
    events.clear();
    const double first = shownValue(reader, *bar).value_or(0);
    std::optional<double> shown;
    EXPECT_TRUE(waitUntil(
        [&] {
            shown = shownValue(reader, *bar);
            return shown && *shown >= first + 3;
        },
        std::chrono::seconds(60)))
        << "the bar found, from " << first << ", shows "
        << (shown ? QString::number(*shown) : QStringLiteral("nothing: gone")).toStdString();
    const auto still = reader.focused();
    EXPECT_TRUE(still && AccessibleApplication::same(*still, *waiting.element))
        << "focused: " << (still ? reader.describe(*still) : QStringLiteral("<nothing>")).toStdString();
    EXPECT_EQ(toldOf(events, program.pid(), *waiting.element), QStringList())
        << events.transcript(program.pid()).toStdString();

    // Back, as a screen reader presses it: on the Whisper card, while the model comes.
    ASSERT_TRUE(pressAccessibleButton(program.pid(), {uiText("onboarding_back")}));
    const FocusSeen whisper =
        waitForFocus(reader, control(QStringLiteral("radio button"), uiText("onboarding_engine_whisper_name")));
    ASSERT_TRUE(whisper.element) << "focused: " << whisper.described.toStdString();
    events.catchUp(*whisper.element);
    events.clear();
    const qint64 from = modelPartSize(run.home);
    ASSERT_GT(from, 0);
    EXPECT_TRUE(waitUntil([&] { return modelPartSize(run.home) >= from + (4 << 20); }, std::chrono::seconds(60)))
        << "the download goes on: " << modelPartSize(run.home) << " bytes";
    const auto stillOnTheCard = reader.focused();
    EXPECT_TRUE(stillOnTheCard && AccessibleApplication::same(*stillOnTheCard, *whisper.element))
        << "focused: "
        << (stillOnTheCard ? reader.describe(*stillOnTheCard) : QStringLiteral("<nothing>")).toStdString();
    EXPECT_EQ(toldOf(events, program.pid(), *whisper.element), QStringList())
        << events.transcript(program.pid()).toStdString();
    hub.closeStalled();
    program.terminate();
    EXPECT_TRUE(program.waitForExit());
}

// A model download that fails in the first-run wizard (the connection drops)
// is read out as it appears. Meanwhile the keyboard, away from the turned-off
// controls, is never on something a screen reader cannot name, and after the
// failure it is on a named control.
TEST(ScreenReader, AFailedModelDownloadIsReadOut)
{
    LocalHttpServer hub;
    hub.setHandler([](const RecordedRequest&) {
        ScriptedReply dropped;
        dropped.raw = QByteArray();
        return dropped;
    });
    ScreenReaderEvents events;
    ASSERT_TRUE(events.listening());
    WizardRun run;
    ASSERT_NO_FATAL_FAILURE(startOnTheModelStage(run, hub));
    RunningProgram& program = *run.program;
    AccessibleApplication& reader = *run.reader;
    const QString download = uiText("onboarding_download_model");

    events.clear();
    ASSERT_TRUE(pressAccessibleButton(program.pid(), {download}));
    ASSERT_TRUE(program.waitForLog(QStringLiteral("Model download failed"))) << hub.requests().size() << " requests\n"
                                                                             << program.log().toStdString();
    const QString failed = uiText("onboarding_transcription_download_failed");
    EXPECT_TRUE(waitUntil([&] { return events.told(program.pid(), failed); }))
        << events.transcript(program.pid()).toStdString();
    const FocusSeen after = waitForFocus(
        reader, [](AccessibleApplication& r, const Element& element) { return !r.name(element).isEmpty(); });
    EXPECT_TRUE(after.element) << "focused: " << after.described.toStdString();
    for (const ScreenReaderEvents::Event& event : events.of(program.pid())) {
        // (An element already gone as the event was read has no role either.)
        if (event.kind == u"focus" && event.on && !event.role.isEmpty()) {
            EXPECT_FALSE(event.name.isEmpty()) << "an unnamed " << event.role.toStdString() << " took the focus\n"
                                               << events.transcript(program.pid()).toStdString();
        }
    }
    program.terminate();
    EXPECT_TRUE(program.waitForExit());
}

// Alt+Space without a polishing engine: the hint that corrections need one is
// read out, the keyboard is on its Cancel, Tab keeps it among the hint's
// controls, and Return on Cancel closes it.
TEST(ScreenReader, TheCorrectionHintIsReadOutWithTheKeyboardOnItsCancel)
{
    setWindowManagerOwnsAltSpace(false);
    const auto restore = qScopeGuard([] { setWindowManagerOwnsAltSpace(true); });
    ScreenReaderEvents events;
    ASSERT_TRUE(events.listening());
    ProgramHome home(ProgramHome::Runtime::ownFolder);
    ASSERT_NO_FATAL_FAILURE(setUpDone(home));
    RunningProgram program(home, {kAccessible});
    std::optional<AccessibleApplication> reader;
    ASSERT_NO_FATAL_FAILURE(launched(program, reader));
    ASSERT_TRUE(activeWindowTitled(program, uiText("status")));

    X11TestKeyboard keyboard;
    keyboard.chord({"Alt_L"}, "space");
    ASSERT_TRUE(
        program.waitForLog("CorrectionService: no AI engine configured, showing setup hint", std::chrono::seconds(15)))
        << program.log().toStdString();
    const QString hint = uiText("correction_needs_ai_hint");
    EXPECT_TRUE(waitUntil([&] { return events.told(program.pid(), hint); }))
        << events.transcript(program.pid()).toStdString();
    const auto cancel = control(QStringLiteral("push button"), uiText("cancel"));
    FocusSeen seen = waitForFocus(*reader, cancel);
    EXPECT_TRUE(seen.element) << "focused: " << seen.described.toStdString();
    keyboard.tap("Tab");
    seen = waitForFocus(*reader, cancel);
    EXPECT_TRUE(seen.element) << "after Tab, focused: " << seen.described.toStdString();
    keyboard.tap("Return");
    EXPECT_TRUE(waitUntil([&] { return !accessibleNamesOfProcess(program.pid()).contains(hint); }))
        << "the hint is closed";
    program.terminate();
    EXPECT_TRUE(program.waitForExit());
}

// A correction under way: "Working on it…" is read out as it takes the
// list's place, its progress bar is named, and Tab reaches its Cancel.
TEST(ScreenReader, ACorrectionUnderWayIsReadOutAndItsCancelReachedByTab)
{
    setWindowManagerOwnsAltSpace(false);
    const auto restore = qScopeGuard([] { setWindowManagerOwnsAltSpace(true); });
    LocalHttpServer vendor;
    ScriptedReply working;
    working.silent = true;
    vendor.enqueue(working);
    ScreenReaderEvents events;
    ASSERT_TRUE(events.listening());
    ASSERT_TRUE(storeLocalVendorKey());
    ProgramHome home(ProgramHome::Runtime::ownFolder);
    ASSERT_NO_FATAL_FAILURE(setUpDone(home));
    ASSERT_TRUE(
        writePreferences(home, QJsonDocument(localVendorPreferences(vendor.url(QStringLiteral("/v1")))).toJson()));
    RunningProgram program(home, {kAccessible});
    std::optional<AccessibleApplication> reader;
    ASSERT_NO_FATAL_FAILURE(launched(program, reader));
    ASSERT_TRUE(activeWindowTitled(program, uiText("status")));

    TestReceiver field;
    ASSERT_TRUE(field.start({}));
    ASSERT_TRUE(field.waitActive());
    field.send(QStringLiteral("set Hello teh world"));
    ASSERT_TRUE(waitUntil([&] { return field.text() == QStringLiteral("Hello teh world"); }));
    field.send(QStringLiteral("select 6 3"));
    X11TestKeyboard keyboard;
    keyboard.chord({"Alt_L"}, "space");
    ASSERT_TRUE(waitUntil([&] { return reader->find(QStringLiteral("list"), uiText("corrections")).has_value(); },
                          std::chrono::seconds(15)))
        << program.log().toStdString();
    ASSERT_TRUE(waitUntil([] { return keyboardGrabbed(); })) << "the picker takes the keys";
    keyboard.tap("Return");
    ASSERT_TRUE(waitUntil([&] { return vendor.requests().size() == 1; })) << program.log().toStdString();
    const QString underWay = uiText("status_processing");
    EXPECT_TRUE(waitUntil([&] { return events.told(program.pid(), underWay); }))
        << events.transcript(program.pid()).toStdString();
    EXPECT_TRUE(reader->find(QStringLiteral("progress bar"), underWay)) << reader->outline().join(u'\n').toStdString();
    keyboard.tap("Tab");
    const FocusSeen seen = waitForFocus(*reader, control(QStringLiteral("push button"), uiText("cancel")));
    EXPECT_TRUE(seen.element) << "after Tab, focused: " << seen.described.toStdString();
    keyboard.tap("Escape");
    EXPECT_TRUE(waitUntil([&] { return vendor.openConnections() == 0; })) << "the request is cancelled";
    program.terminate();
    EXPECT_TRUE(program.waitForExit());
}

namespace {
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kAccessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");

// A property's value as a test compares it: an element's reference by its
// bus name and path.
QString said(const QVariant& value)
{
    QVariant inner = value;
    if (inner.metaType() == QMetaType::fromType<QDBusVariant>()) inner = inner.value<QDBusVariant>().variant();
    if (inner.metaType() != QMetaType::fromType<QDBusArgument>()) return inner.toString();
    const auto arg = inner.value<QDBusArgument>();
    if (arg.currentSignature() != u"(so)") return QStringLiteral("<%1>").arg(arg.currentSignature());
    QString service;
    QDBusObjectPath path;
    arg.beginStructure();
    arg >> service >> path;
    arg.endStructure();
    return service + u' ' + path.path();
}

// Every element of the program's tree, as a screen reader walks it (a long
// list is not entered).
QList<Element> everyElement(AccessibleApplication& reader)
{
    QList<Element> out;
    QList<Element> stack{reader.application()};
    while (!stack.isEmpty() && out.size() < 4000) {
        const Element element = stack.takeLast();
        out.append(element);
        const int count = reader.childCount(element);
        if (count > AccessibleApplication::kWalkedChildren) continue;
        for (int i = count - 1; i >= 0; --i)
            if (auto below = reader.child(element, i)) stack.append(*below);
    }
    return out;
}

// The interfaces an element says it has.
QStringList interfacesOf(AccessibleApplication& reader, const Element& element)
{
    const QDBusMessage answer = reader.ask(element, kAccessibleInterface, QStringLiteral("GetInterfaces"));
    return answer.type() == QDBusMessage::ReplyMessage ? answer.arguments().value(0).toStringList() : QStringList();
}

// Asks every element of the program's tree for all its properties at once,
// interface by interface and all together, as an inspection tool does: each
// answer holds what the element gives when asked for one property at a time.
// Adds the interfaces met to `seen`.
void askEveryElementForAll(RunningProgram& program, AccessibleApplication& reader, QSet<QString>& seen)
{
    for (const Element& element : everyElement(reader)) {
        const QStringList interfaces = interfacesOf(reader, element);
        ASSERT_FALSE(interfaces.isEmpty()) << element.path.toStdString() << "\n" << program.log().toStdString();
        for (const QString& interface : interfaces + QStringList{QString()}) {
            SCOPED_TRACE(
                QString(reader.describe(element) + u" at " + element.path + u", GetAll of \"" + interface + u'"')
                    .toStdString());
            const QDBusMessage all = reader.ask(element, kPropertiesInterface, QStringLiteral("GetAll"), {interface});
            ASSERT_EQ(all.type(), QDBusMessage::ReplyMessage)
                << all.errorName().toStdString() << ": " << all.errorMessage().toStdString();
            const auto values = qdbus_cast<QVariantMap>(all.arguments().value(0));
            if (interface == kAccessibleInterface) {
                for (const char* property : {"Name", "Description", "Parent", "ChildCount"})
                    EXPECT_TRUE(values.contains(QLatin1String(property))) << property;
            }
            if (interface.isEmpty()) continue;
            seen.insert(interface.section(u'.', -1));
            for (auto value = values.cbegin(); value != values.cend(); ++value) {
                const QDBusMessage one =
                    reader.ask(element, kPropertiesInterface, QStringLiteral("Get"), {interface, value.key()});
                ASSERT_EQ(one.type(), QDBusMessage::ReplyMessage) << one.errorMessage().toStdString();
                EXPECT_EQ(said(*value), said(one.arguments().value(0))) << value.key().toStdString();
            }
        }
    }
}

}  // namespace

// An inspection tool asks every element for all its properties at once, on
// the status page and on the history page: the program answers each question
// with the values it gives one by one, and stays up.
TEST(ScreenReader, EveryElementTellsAllItsPropertiesAtOnce)
{
    MainWindowRun run;
    ASSERT_NO_FATAL_FAILURE(startMainWindow(run));
    RunningProgram& program = *run.program;

    QSet<QString> seen;
    ASSERT_NO_FATAL_FAILURE(askEveryElementForAll(program, *run.reader, seen));
    ASSERT_NO_FATAL_FAILURE(goToHistory(run));
    ASSERT_NO_FATAL_FAILURE(askEveryElementForAll(program, *run.reader, seen));
    // The walk met the kinds of element a screen reader reads.
    for (const char* interface : {"Application", "Accessible", "Component", "Action", "Text", "EditableText"})
        EXPECT_TRUE(seen.contains(QLatin1String(interface))) << interface;
    EXPECT_TRUE(program.isRunning());
    program.terminate();
    EXPECT_TRUE(program.waitForExit());
}

// A question without the arguments its method takes (or with others), a
// property that names a method, an interface the element does not have or an
// element that is gone: each gets the bus's error for it, nothing is done,
// and the program stays up and answers the next question.
TEST(ScreenReader, AMalformedQuestionGetsAnErrorAndTheProgramStaysUp)
{
    MainWindowRun run;
    ASSERT_NO_FATAL_FAILURE(startMainWindow(run));
    RunningProgram& program = *run.program;
    AccessibleApplication& reader = *run.reader;
    const auto top = reader.child(reader.application(), 0);
    ASSERT_TRUE(top);
    const auto feedback = reader.find(QStringLiteral("push button"), uiText("send_feedback"));
    ASSERT_TRUE(feedback) << reader.outline().join(u'\n').toStdString();
    // The history page's search field has text.
    ASSERT_NO_FATAL_FAILURE(goToHistory(run));
    std::optional<Element> text;
    for (const Element& element : everyElement(reader))
        if (interfacesOf(reader, element).contains(QStringLiteral("org.a11y.atspi.Text"))) text = element;
    ASSERT_TRUE(text) << "an element with text";

    const QString accessible = kAccessibleInterface, properties = kPropertiesInterface;
    const QString textInterface = QStringLiteral("org.a11y.atspi.Text");
    const Element gone{top->service, QStringLiteral("/org/a11y/atspi/accessible/12345")};
    struct Question {
        const char* what;
        Element element;
        QString interface;
        QString method;
        QList<QVariant> args;
        const char* error;
    };
    const QList<Question> questions{
        {"GetAll with nothing", *top, properties, "GetAll", {}, "InvalidArgs"},
        {"Get with one argument", *top, properties, "Get", {accessible}, "InvalidArgs"},
        {"Get with nothing", *top, properties, "Get", {}, "InvalidArgs"},
        {"Get with a number", *top, properties, "Get", {accessible, 1}, "InvalidArgs"},
        {"Set without a value", *top, properties, "Set", {accessible, QStringLiteral("Name")}, "InvalidArgs"},
        {"Set of a property read only",
         *top,
         properties,
         "Set",
         {accessible, QStringLiteral("Name"), QVariant::fromValue(QDBusVariant(QStringLiteral("x")))},
         "PropertyReadOnly"},
        {"a property that names a method",
         *top,
         properties,
         "Get",
         {accessible, QStringLiteral("ChildAtIndex")},
         "UnknownProperty"},
        {"a text property that names a method of seven arguments",
         *text,
         properties,
         "Get",
         {textInterface, QStringLiteral("BoundedRanges")},
         "UnknownProperty"},
        {"GetAll of an interface it does not have",
         *top,
         properties,
         "GetAll",
         {QStringLiteral("org.a11y.atspi.Table")},
         "UnknownInterface"},
        {"a method without its index", *top, accessible, "GetChildAtIndex", {}, "InvalidArgs"},
        {"a method with a text for its index",
         *top,
         accessible,
         "GetChildAtIndex",
         {QStringLiteral("0")},
         "InvalidArgs"},
        {"a method without its coordinates' kind",
         *top,
         QStringLiteral("org.a11y.atspi.Component"),
         "GetExtents",
         {},
         "InvalidArgs"},
        {"a text without its range", *text, textInterface, "GetText", {0}, "InvalidArgs"},
        {"an action without its number",
         *feedback,
         QStringLiteral("org.a11y.atspi.Action"),
         "DoAction",
         {},
         "InvalidArgs"},
        {"a method it does not have, with arguments", *top, accessible, "GetNothing", {1}, "UnknownMethod"},
        {"a property of an element that is gone", gone, properties, "GetAll", {accessible}, "UnknownObject"},
    };
    for (const Question& question : questions) {
        SCOPED_TRACE(question.what);
        const QDBusMessage answer = reader.ask(question.element, question.interface, question.method, question.args);
        EXPECT_EQ(answer.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(answer.errorName(), QStringLiteral("org.freedesktop.DBus.Error.") + QLatin1String(question.error))
            << answer.errorMessage().toStdString();
        // Up, and answering.
        ASSERT_EQ(reader.name(*feedback), uiText("send_feedback"));
    }
    // Nothing was pressed (Send Feedback would open its sheet).
    EXPECT_EQ(reader.childCount(reader.application()), 1) << reader.outline().join(u'\n').toStdString();
    program.terminate();
    EXPECT_TRUE(program.waitForExit());
}

// A library that will not open is told in a window of its own: a screen
// reader finds in it the message and the button, and no image without a
// name (the window's symbol says what its title says).
TEST(ScreenReader, TheLibraryFailureWindowHoldsNoImageWithoutAName)
{
    ProgramHome home(ProgramHome::Runtime::ownFolder);
    QDir().mkpath(home.appData());
    QFile store(home.storePath());
    ASSERT_TRUE(store.open(QIODevice::WriteOnly));
    store.write(QByteArray("not a database at all\n").repeated(100));
    store.close();
    RunningProgram program(home, {kAccessible});
    std::optional<AccessibleApplication> reader;
    ASSERT_TRUE(waitUntil(
        [&] {
            reader = AccessibleApplication::ofProcess(program.pid(), std::chrono::seconds(5));
            return reader && reader->find(QStringLiteral("push button"), uiText("quit")).has_value();
        },
        std::chrono::seconds(60)))
        << program.log().toStdString();
    QStringList unnamed;
    for (const Element& element : everyElement(*reader)) {
        const QString role = reader->roleName(element);
        if ((role == u"image" || role == u"icon" || role == u"graphic") && reader->name(element).trimmed().isEmpty())
            unnamed << reader->describe(element);
    }
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(u'\n').toStdString() << "\n"
                                   << reader->outline().join(u'\n').toStdString();
    program.terminate();
    EXPECT_TRUE(program.waitForExit());
}
