#include "desktop/text/Strings.h"
#include "support/AccessibleApplication.h"
#include "support/LocalHttpServer.h"
#include "support/ScreenReader.h"
#include "support/ScreenReaderEvents.h"
#include "support/ShellSupport.h"
#include "support/SmallDisk.h"
#include "support/SoundServerTools.h"
#include "support/StatusNotifierHost.h"
#include "support/TestReceiver.h"
#include "support/TestSupport.h"
#include "support/Unprivileged.h"
#include "support/X11TestInput.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace quilo;
using namespace quilo::test;

namespace {
const QString kLaunchDone = QStringLiteral("LaunchWiring: launch steps done");
const QString kNoTray = QStringLiteral("this desktop shows no system tray");

// The exported menu once it has `label` at its top level.
std::optional<StatusNotifierHost::MenuNode> menuWith(const StatusNotifierHost& host, const QString& label)
{
    std::optional<StatusNotifierHost::MenuNode> found;
    waitUntil([&] {
        found = host.menu();
        return found && found->item(label);
    });
    return found;
}

// Whether the program shows a window whose title starts with `title`.
bool noticeShown(RunningProgram& program, const QString& title)
{
    for (unsigned long window : windowsOfProcess(program.pid()))
        // The window manager's title carries the program's name after the alert's own.
        if (windowTitle(window).startsWith(title)) return true;
    return false;
}

// Whether the notice that the preferences were reset is on screen.
bool preferencesResetNoticeShown(RunningProgram& program)
{
    return noticeShown(program, uiText("preferences_reset_title"));
}

// What a screen reader hears of the program once the notice titled `title`
// is on screen and `expected` is among it (the program must run with
// accessibility on); empty when the notice does not come.
QString spokenNotice(RunningProgram& program, const QString& title, const QString& expected)
{
    if (!waitUntil([&] { return noticeShown(program, title); })) return {};
    QString spoken;
    waitUntil(
        [&] {
            spoken = accessibleNamesOfProcess(program.pid()).join(QLatin1Char('\n'));
            return spoken.contains(expected);
        },
        std::chrono::seconds(20));
    return spoken;
}

const QString kAccessible = QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");

// Points the program's model downloads at a hub of the test's.
bool takeModelsFrom(const ProgramHome& home, const LocalHttpServer& hub)
{
    return writePreferences(
        home,
        QJsonDocument(QJsonObject{{QStringLiteral("quilo.models.hubURL"), hub.url(QStringLiteral("/hub/"))}}).toJson());
}

// Each step of the first-run wizard's main button, pressed as a screen reader
// would, up to the model's download. A press lands once the step has built
// its footer; a step that is not ready yet is simply pressed again.
void pressOnToTheModelDownload(RunningProgram& program)
{
    ASSERT_TRUE(program.waitForLog(kLaunchDone)) << program.log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return windowOfProcess(program.pid()).has_value(); }));
    const QString started = QStringLiteral("Model download started");
    const QStringList mainButtons{uiText("onboarding_get_started"), uiText("onboarding_continue"),
                                  uiText("onboarding_continue_anyway"), uiText("onboarding_download_model")};
    const QStringList pressed = pressOnUntil(program, mainButtons, [&] { return program.log().contains(started); });
    ASSERT_TRUE(program.log().contains(started))
        << "pressed: " << pressed.join(QStringLiteral(", ")).toStdString() << "\n"
        << program.log().toStdString();
}

// One value of a query on a library file, read by the sqlite3 tool.
QString sqliteTool(const QString& file, const QString& sql)
{
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), file, sql});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

bool clickItem(const StatusNotifierHost& host, const QStringList& path)
{
    auto node = host.menu();
    for (const QString& label : path) {
        if (!node) return false;
        node = node->item(label);
    }
    return node && host.click(node->id);
}
}  // namespace

TEST(Shell, TrayMenuListsCopiesSavesChoosesLanguageAndQuits)
{
    StatusNotifierHost host;
    ASSERT_TRUE(host.isValid());
    ProgramHome home(ProgramHome::Runtime::ownFolder);
    ASSERT_TRUE(seedLibrary(home,
                            {{QStringLiteral("First dictation"),
                              QStringLiteral("The newest dictation is longer than twenty characters")}}));
    RunningProgram program(home);
    ASSERT_TRUE(program.waitForLog(kLaunchDone)) << program.log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !host.itemService().isEmpty(); })) << "the program registered no tray item";
    EXPECT_EQ(host.toolTipTitle(), QStringLiteral("Quilo"));
    EXPECT_EQ(classifyIcon(host.icon()), IconLook::plain);
    EXPECT_FALSE(program.log().contains(kNoTray));
    EXPECT_TRUE(program.log().contains("HotKeyManager: FN key event tap active"))
        << "the key tap is installed at launch";

    auto menu = menuWith(host, uiText("copy_recent"));
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->outline(),
              (QStringList{uiText("status_ready") + " (off)", "-", "English >", "-", uiText("copy_recent") + " >",
                           uiText("save_last_to_notes"), "-", uiText("open_app"), "-", uiText("quit")}));
    EXPECT_EQ(menu->item(uiText("copy_recent"))->outline(),
              (QStringList{"The newest dictation...", "First dictation"}));

    // Copy on click.
    ASSERT_TRUE(clickItem(host, {uiText("copy_recent"), "The newest dictation..."}));
    EXPECT_TRUE(waitUntil([] { return clipboardText() == "The newest dictation is longer than twenty characters"; }))
        << clipboardText().toStdString();

    // Save the last dictation as a note, twice: one note.
    ASSERT_TRUE(clickItem(host, {uiText("save_last_to_notes")}));
    ASSERT_TRUE(clickItem(host, {uiText("save_last_to_notes")}));
    // Menu actions run in order: once this copy shows, both saves have run.
    ASSERT_TRUE(clickItem(host, {uiText("copy_recent"), "First dictation"}));
    ASSERT_TRUE(waitUntil([] { return clipboardText() == "First dictation"; }));
    EXPECT_EQ(queryLibrary(home, "SELECT content FROM note"),
              QStringList{"The newest dictation is longer than twenty characters"});
    EXPECT_EQ(queryLibrary(home, "SELECT count(*) FROM note n JOIN recording r ON n.source_recording_id = r.id"),
              QStringList{"1"});

    // Choose German, then French: French is checked and German is the recent one.
    ASSERT_TRUE(clickItem(host, {"English", "German"}));
    ASSERT_TRUE(
        waitUntil([&] { return queryLibrary(home, "SELECT language FROM app_settings") == QStringList{"de"}; }));
    ASSERT_TRUE(menuWith(host, "German"));
    ASSERT_TRUE(clickItem(host, {"German", "French"}));
    ASSERT_TRUE(
        waitUntil([&] { return queryLibrary(home, "SELECT language FROM app_settings") == QStringList{"fr"}; }));
    EXPECT_EQ(queryLibrary(home, "SELECT recent_languages FROM app_settings"), QStringList{R"(["fr","de"])"});
    menu = menuWith(host, "French");
    ASSERT_TRUE(menu);
    const QStringList languages = menu->item("French")->outline();
    ASSERT_GT(languages.size(), 5);
    EXPECT_EQ(languages.mid(0, 4),
              (QStringList{uiText("recent_languages") + " (off)", "German", "-", uiText("all_languages") + " (off)"}));
    EXPECT_TRUE(languages.contains("French [x]"));
    EXPECT_EQ(languages.filter(" [x]").size(), 1);

    ASSERT_TRUE(clickItem(host, {uiText("quit")}));
    ASSERT_TRUE(program.waitForExit());
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process().exitCode(), 0);
    EXPECT_TRUE(program.log().contains("AppDelegate: terminated cleanly")) << program.log().toStdString();
}

TEST(Shell, TaskbarPresenceFollowsThePreferenceOnlyWithATray)
{
    struct Case {
        const char* name;
        bool tray;
        bool showInDock;
        bool skipsTaskbar;
    };
    const Case cases[] = {
        {"tray, shown in taskbar", true, true, false},
        {"tray, kept out of the taskbar", true, false, true},
        {"no tray: the window stays reachable", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<StatusNotifierHost> host;
        if (c.tray) host.emplace();
        ProgramHome home(ProgramHome::Runtime::ownFolder);
        ASSERT_TRUE(writePreferences(
            home, c.showInDock ? R"({"quilo.app.showInDock": true})" : R"({"quilo.app.showInDock": false})"));
        RunningProgram program(home);
        ASSERT_TRUE(program.waitForLog(kLaunchDone)) << program.log().toStdString();
        std::optional<unsigned long> window;
        ASSERT_TRUE(waitUntil([&] { return (window = windowOfProcess(program.pid())).has_value(); }))
            << "the window is shown at launch";
        const auto skipping = [&] { return netWmState(*window).contains("_NET_WM_STATE_SKIP_TASKBAR"); };
        EXPECT_TRUE(waitUntil([&] { return skipping() == c.skipsTaskbar; }, kProgramWait))
            << netWmState(*window).join(' ').toStdString();
        EXPECT_EQ(program.log().count(kNoTray), c.tray ? 0 : 1) << program.log().toStdString();
        program.terminate();
        EXPECT_TRUE(program.waitForExit());
    }
}

// The program autostarts before the desktop's panel: its tray icon comes when the panel does.
TEST(Shell, TrayIconAppearsWhenThePanelStartsAfterTheProgram)
{
    ProgramHome home(ProgramHome::Runtime::ownFolder);
    ASSERT_TRUE(writePreferences(home, R"({"quilo.app.showInDock": false})"));
    RunningProgram program(home);
    ASSERT_TRUE(program.waitForLog(kLaunchDone)) << program.log().toStdString();
    EXPECT_EQ(program.log().count(kNoTray), 1);
    std::optional<unsigned long> window;
    ASSERT_TRUE(waitUntil([&] { return (window = windowOfProcess(program.pid())).has_value(); }));
    EXPECT_FALSE(netWmState(*window).contains("_NET_WM_STATE_SKIP_TASKBAR"))
        << "without a tray the window stays in the taskbar";

    // The panel comes five seconds later.
    waitUntil([] { return false; }, std::chrono::seconds(5));
    StatusNotifierHost host;
    ASSERT_TRUE(host.isValid());
    ASSERT_TRUE(waitUntil([&] { return !host.itemService().isEmpty(); }, std::chrono::seconds(15)))
        << "no tray item once the panel is there\n"
        << program.log().toStdString();
    EXPECT_EQ(host.toolTipTitle(), QStringLiteral("Quilo"));
    EXPECT_TRUE(waitUntil([&] { return classifyIcon(host.icon()) == IconLook::plain; }));
    EXPECT_TRUE(menuWith(host, uiText("open_app"))) << "the menu comes with the icon";
    EXPECT_TRUE(waitUntil([&] { return netWmState(*window).contains("_NET_WM_STATE_SKIP_TASKBAR"); }))
        << "with the tray there, the preference keeps the window out of the taskbar";

    ASSERT_TRUE(clickItem(host, {uiText("quit")}));
    EXPECT_TRUE(program.waitForExit());
}

// A preferences file cut short (a crash while another tool wrote it): the
// program starts on defaults, keeps the file, and tells the user once where.
TEST(Shell, DamagedPreferencesAreKeptAsideAndTheUserIsToldOnce)
{
    ProgramHome home(ProgramHome::Runtime::ownFolder);
    ASSERT_TRUE(writePreferences(home, R"({"quilo.ai.vendor": "openAI", "quilo.transcription.whisp)"));
    const QString folder = QFileInfo(home.preferencesPath()).absolutePath();
    const auto alertShown = preferencesResetNoticeShown;
    {
        RunningProgram program(home);
        ASSERT_TRUE(program.waitForLog(kLaunchDone)) << program.log().toStdString();
        const QStringList aside = QDir(folder).entryList({QStringLiteral("preferences.json.unreadable-*")});
        ASSERT_EQ(aside.size(), 1);
        EXPECT_TRUE(program.log().contains(home.preferencesPath() + QStringLiteral(" is not a JSON object")))
            << program.log().toStdString();
        EXPECT_TRUE(
            program.log().contains(QStringLiteral("moved aside to ") + folder + QLatin1Char('/') + aside.first()));
        EXPECT_TRUE(waitUntil([&] { return alertShown(program); })) << "the user is told; windows: " << [&] {
            QStringList titles;
            for (unsigned long window : windowsOfProcess(program.pid())) titles << windowTitle(window);
            return titles.join(QStringLiteral(" | ")).toStdString();
        }();
        program.terminate();
        EXPECT_TRUE(program.waitForExit());
    }
    {
        RunningProgram program(home);
        ASSERT_TRUE(program.waitForLog(kLaunchDone)) << program.log().toStdString();
        ASSERT_TRUE(waitUntil([&] { return windowOfProcess(program.pid()).has_value(); }));
        waitUntil([] { return false; }, std::chrono::seconds(1));
        EXPECT_FALSE(alertShown(program)) << "once: the next launch reads the new file";
        EXPECT_EQ(QDir(folder).entryList({QStringLiteral("preferences.json.unreadable-*")}).size(), 1);
        program.terminate();
        EXPECT_TRUE(program.waitForExit());
    }
}

// Something else than a file where the preferences belong: a FIFO held the
// start for good, a folder left every choice unsaved without a word. The
// program comes up, sets it aside unopened, says what stood there (not that a
// file was damaged), and saves choices again.
TEST(Shell, PreferencesThatAreNoFileAreSetAsideAndTheProgramComesUp)
{
    struct Case {
        const char* name;
        std::function<bool(const QString&)> make;
        const char* problem;
    };
    const Case cases[] = {
        {"a FIFO", [](const QString& p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; },
         "is not a regular file"},
        {"a folder", [](const QString& p) { return QDir().mkpath(p); }, "is a folder, not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramHome home(ProgramHome::Runtime::ownFolder);
        const QString folder = QFileInfo(home.preferencesPath()).absolutePath();
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(c.make(home.preferencesPath()));
        RunningProgram program(home, {kAccessible});
        ASSERT_TRUE(program.waitForLog(kLaunchDone)) << program.log().toStdString();
        const QStringList aside = QDir(folder).entryList({QStringLiteral("preferences.json.unreadable-*")},
                                                         QDir::AllEntries | QDir::System | QDir::Hidden);
        ASSERT_EQ(aside.size(), 1);
        const QString movedTo = folder + u'/' + aside.first();
        EXPECT_TRUE(program.log().contains(home.preferencesPath() + u' ' + QLatin1String(c.problem)
                                           + QStringLiteral("; moved aside to ") + movedTo))
            << program.log().toStdString();
        const QString told = uiTextArg("preferences_not_a_file_detail", {home.preferencesPath(), movedTo});
        const QString spoken = spokenNotice(program, uiText("preferences_reset_title"), told);
        EXPECT_TRUE(spoken.contains(told)) << "the user is told what stood there:\n" << spoken.toStdString();
        EXPECT_FALSE(spoken.contains(QStringLiteral("damaged"))) << spoken.toStdString();
        program.terminate();
        EXPECT_TRUE(program.waitForExit());
        // Where it stood, choices can be kept again.
        EXPECT_FALSE(QFileInfo(home.preferencesPath()).exists() && !QFileInfo(home.preferencesPath()).isFile());
    }
}

// Preferences at their size cap: the first change of the run (the first
// launch marks the default corrections as installed) cannot be kept. The
// user is told so, and why, once; the file stays as it was. That change is
// the program's own, no choice of the user's: the quit asks nothing.
TEST(Shell, ChoicesThatCannotBeSavedAreToldOnce)
{
    ProgramHome home(ProgramHome::Runtime::ownFolder);
    const QByteArray head = R"({"quilo.app.showInDock": true, "padding": ")";
    const QByteArray tail = "\"}";
    const qint64 cap = 1024 * 1024;
    const QByteArray full = head + QByteArray(cap - head.size() - tail.size(), 'x') + tail;
    ASSERT_TRUE(writePreferences(home, full));
    RunningProgram program(home, {kAccessible});
    ASSERT_TRUE(program.waitForLog(kLaunchDone)) << program.log().toStdString();
    const QString told = uiText("preferences_not_saved_any") + QStringLiteral("\n\n")
        + uiText("preferences_write_too_large") + QStringLiteral("\n\n")
        + uiTextArg("store_open_details",
                    {home.preferencesPath() + QStringLiteral(": it would be larger than 1048576 bytes")});
    const QString spoken = spokenNotice(program, uiText("preferences_not_saved_title"), told);
    EXPECT_TRUE(spoken.contains(told)) << "the user is told why:\n"
                                       << spoken.toStdString() << "\n"
                                       << program.log().toStdString();
    EXPECT_TRUE(program.log().contains(QStringLiteral("would be larger than 1048576 bytes")));
    int notices = 0;
    for (unsigned long window : windowsOfProcess(program.pid()))
        notices += windowTitle(window).startsWith(uiText("preferences_not_saved_title"));
    EXPECT_EQ(notices, 1);
    QFile file(home.preferencesPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), full) << "the file is left as it was";
    program.terminate();
    EXPECT_TRUE(program.waitForExit());
    EXPECT_EQ(program.process().exitCode(), 0);
}

// A preferences file this user may not read (mode 000): the program starts on
// its defaults, says so naming the file, and leaves the file as it is. Access
// rights bind only an ordinary user: under root the case runs again as one,
// with a session bus of its own for reading the notice as a screen reader does.
TEST(Shell, PreferencesThatCannotBeReadAreToldNamingTheFile)
{
    if (rerunAsUnprivilegedUser(Bus::own)) return;
    ProgramHome home(ProgramHome::Runtime::ownFolder);
    const QByteArray stored = R"({"quilo.app.showInDock": false})";
    ASSERT_TRUE(writePreferences(home, stored));
    ASSERT_TRUE(QFile::setPermissions(home.preferencesPath(), QFileDevice::Permissions()));
    RunningProgram program(home, {kAccessible});
    ASSERT_TRUE(program.waitForLog(kLaunchDone)) << program.log().toStdString();
    const QString told = uiTextArg("preferences_unreadable_detail",
                                   {home.preferencesPath(), QString::fromLocal8Bit(std::strerror(EACCES))});
    const QString spoken = spokenNotice(program, uiText("preferences_reset_title"), told);
    EXPECT_TRUE(spoken.contains(told)) << "the user is told, naming the file:\n"
                                       << spoken.toStdString() << "\n"
                                       << program.log().toStdString();
    program.terminate();
    EXPECT_TRUE(program.waitForExit());
    ASSERT_TRUE(QFile::setPermissions(home.preferencesPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QFile file(home.preferencesPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), stored) << "nothing was written over the user's choices";
}

// A file size limit (ulimit -f) below the model's size, with the signal at
// its default as a shell leaves it: the first-run wizard's download fails at
// the write past it, which is told as a full disk, and the program stays up
// (the kernel's SIGXFSZ ended it without a word before).
// A file size limit (ulimit -f) below the model's size: the download fails,
// is told as that limit, not as a full disk (the disk has room), and the
// program stays up.
TEST(Shell, AModelDownloadPastAFileSizeLimitIsToldAsThatLimit)
{
    LocalHttpServer hub;
    hub.setHandler([](const RecordedRequest&) {
        ScriptedReply reply;
        reply.body = QByteArray(1024 * 1024, 'm');
        return reply;
    });
    ProgramHome home(ProgramHome::Runtime::ownFolder);
    ASSERT_TRUE(takeModelsFrom(home, hub));
    const auto limited = [] {
        std::signal(SIGXFSZ, SIG_DFL);
        constexpr rlim_t kLimit = 256 * 1024;
        const rlimit limit{kLimit, kLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    };
    RunningProgram program(home, {kAccessible}, limited);
    pressOnToTheModelDownload(program);
    ASSERT_TRUE(program.waitForLog(QStringLiteral("Model download failed"))) << program.log().toStdString();
    EXPECT_TRUE(program.log().contains(QStringLiteral("error=fileSizeLimit: "))) << program.log().toStdString();
    QString spoken;
    EXPECT_TRUE(waitUntil([&] {
        spoken = accessibleNamesOfProcess(program.pid()).join(QLatin1Char('\n'));
        return spoken.contains(uiText("model_download_size_limit"));
    })) << spoken.toStdString();
    EXPECT_FALSE(spoken.contains(uiText("model_download_no_space"))) << spoken.toStdString();
    ASSERT_TRUE(program.isRunning()) << program.log().toStdString();
    program.terminate();
    ASSERT_TRUE(program.waitForExit());
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process().exitCode(), 0);
}

// The data folder, or its models folder, kept as a link to a folder on
// another disk (as many users do): the first-run wizard's download goes
// ahead and its bytes land where the link leads. The hub holds the rest of
// the model back, so the download is seen under way.
TEST(Shell, AModelDownloadGoesThroughALinkedDataFolder)
{
    constexpr qint64 kSent = 256 * 1024;
    const struct {
        const char* name;
        QString (*link)(const ProgramHome&);
    } cases[] = {
        {"~/.local/share/QuiloDesktop", [](const ProgramHome& h) { return h.appData(); }},
        {"QuiloDesktop/WhisperModels",
         [](const ProgramHome& h) { return QString(h.appData() + QStringLiteral("/WhisperModels")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocalHttpServer hub;
        hub.setHandler([](const RecordedRequest&) {
            ScriptedReply reply;
            reply.body = QByteArray(4 * kSent, 'm');
            reply.stallAfter = kSent;
            return reply;
        });
        ProgramHome home(ProgramHome::Runtime::ownFolder);
        ASSERT_TRUE(takeModelsFrom(home, hub));
        const QString link = c.link(home);
        const QString target = home.root() + QStringLiteral("/other-disk/quilo");
        ASSERT_TRUE(QDir().mkpath(target));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(link).absolutePath()));
        ASSERT_TRUE(QFile::link(target, link));

        RunningProgram program(home, {kAccessible});
        pressOnToTheModelDownload(program);
        // The bytes sent so far are in a file below the link's target.
        const auto partSize = [&] {
            QDirIterator it(target, {QStringLiteral("*.part")}, QDir::Files | QDir::Hidden,
                            QDirIterator::Subdirectories);
            return it.hasNext() ? QFileInfo(it.next()).size() : qint64(-1);
        };
        EXPECT_TRUE(waitUntil([&] { return partSize() == kSent; })) << partSize() << "\n"
                                                                    << program.log().toStdString();
        EXPECT_EQ(hub.requests().size(), 1);
        EXPECT_FALSE(program.log().contains(QStringLiteral("Model download failed"))) << program.log().toStdString();
        EXPECT_TRUE(QFileInfo(link).isSymLink()) << "the link stays a link";
        const QString spoken = accessibleNamesOfProcess(program.pid()).join(QLatin1Char('\n'));
        EXPECT_FALSE(spoken.contains(uiText("model_download_folder_failed").section(QStringLiteral("%1"), 0, 0)))
            << spoken.toStdString();
        program.terminate();
        EXPECT_TRUE(program.waitForExit());
    }
}

// The models folder kept as a link that leads to no folder (its disk not
// connected), or to a disk mounted for reading only: the first-run wizard's
// download says which, naming the folder, rather than asking the user to
// check that it is a folder of theirs; nothing is fetched.
TEST(Shell, AModelsFolderLinkedNowhereOrToAReadOnlyDiskIsToldAsSuch)
{
    struct Case {
        const char* name;
        bool targetExists;
        bool readOnly;
        const char* textKey;
        const char* logged;
    };
    const Case cases[] = {
        {"a link that leads nowhere", false, false, "model_download_link_leads_nowhere", "error=linkLeadsNowhere: "},
        {"a link to a read-only disk", true, true, "model_download_read_only_disk", "error=readOnlyDisk: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalHttpServer hub;
        ProgramHome home(ProgramHome::Runtime::ownFolder);
        ASSERT_TRUE(takeModelsFrom(home, hub));
        const QString link = home.appData() + QStringLiteral("/WhisperModels");
        const QString target = home.root() + QStringLiteral("/other-disk/models");
        if (c.targetExists) {
            ASSERT_TRUE(QDir().mkpath(target));
        }
        ASSERT_TRUE(QDir().mkpath(home.appData()));
        ASSERT_TRUE(QFile::link(target, link));
        std::function<void()> setUp;
        if (c.readOnly) {
            setUp = readOnlyDiskForChild(QFile::encodeName(target));
            if (!childSetupWorks(setUp)) {
                std::cout << "[ note ] skipped: this machine lets no process mount a folder of its own\n";
                continue;
            }
        }

        RunningProgram program(home, {kAccessible}, setUp);
        pressOnToTheModelDownload(program);
        ASSERT_TRUE(program.waitForLog(QStringLiteral("Model download failed"))) << program.log().toStdString();
        EXPECT_TRUE(program.log().contains(QLatin1String(c.logged))) << program.log().toStdString();
        const QString told = uiTextArg(c.textKey, {link});
        QString spoken;
        EXPECT_TRUE(waitUntil([&] {
            spoken = accessibleNamesOfProcess(program.pid()).join(QLatin1Char('\n'));
            return spoken.contains(told);
        })) << spoken.toStdString();
        EXPECT_FALSE(spoken.contains(uiText("model_download_folder_failed").section(QStringLiteral("%1"), 0, 0)))
            << spoken.toStdString();
        EXPECT_TRUE(hub.requests().isEmpty()) << "nothing is fetched that could not be kept";
        EXPECT_TRUE(QFileInfo(link).isSymLink()) << "the link stays a link";
        program.terminate();
        EXPECT_TRUE(program.waitForExit());
    }
}

// The chosen engine's key is read from the keyring at start; a keyring that
// does not answer (stopped with SIGSTOP) holds that call until libsecret gives
// up (25 s). A quit meanwhile ends the program soon after it says it has
// stopped, rather than when the call gives up.
TEST(Shell, AQuitWhileTheKeyringDoesNotAnswerEndsAtOnce)
{
    const qint64 keyring = secretServicePid();
    ASSERT_GT(keyring, 0) << "no keyring on the session bus";
    ProgramHome home(ProgramHome::Runtime::ownFolder);
    ASSERT_TRUE(writePreferences(
        home, QJsonDocument(QJsonObject{{QStringLiteral("quilo.ai.vendor"), QStringLiteral("openAI")}}).toJson()));
    // Whatever happens below, the keyring runs again.
    const std::shared_ptr<void> resumed(nullptr, [keyring](void*) { ::kill(pid_t(keyring), SIGCONT); });
    ASSERT_EQ(::kill(pid_t(keyring), SIGSTOP), 0);
    RunningProgram program(home);
    ASSERT_TRUE(program.waitForLog(kLaunchDone)) << program.log().toStdString();
    QElapsedTimer sinceQuit;
    sinceQuit.start();
    program.terminate();
    ASSERT_TRUE(program.waitForExit(std::chrono::seconds(60))) << program.log().toStdString();
    const qint64 quitMs = sinceQuit.elapsed();
    ::kill(pid_t(keyring), SIGCONT);
    std::cout << "quit took " << quitMs << " ms with the keyring stopped" << std::endl;
    EXPECT_LT(quitMs, 15'000) << "waited for the keyring's call\n" << program.log().toStdString();
    EXPECT_TRUE(program.log().contains(QStringLiteral("main: Quilo Desktop stopped"))) << program.log().toStdString();
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process().exitCode(), 0);
}

// A key the keyring had not stored when the program last quit (noted by its
// account name only): the next start says so, naming the engine.
TEST(Shell, AKeyNotStoredBeforeTheLastQuitIsToldAtTheNextStart)
{
    ProgramHome home(ProgramHome::Runtime::ownFolder);
    const QJsonObject unstored{{QStringLiteral("$type"), QStringLiteral("stringList")},
                               {QStringLiteral("value"), QJsonArray{QStringLiteral("ai.openAI.apiKey")}}};
    ASSERT_TRUE(
        writePreferences(home,
                         QJsonDocument(QJsonObject{{QStringLiteral("quilo.ai.vendor"), QStringLiteral("openAI")},
                                                   {QStringLiteral("quilo.ai.unstoredSecrets"), unstored}})
                             .toJson()));
    RunningProgram program(home, {kAccessible});
    const QString detail = uiTextArg("keys_not_stored_detail", {QStringLiteral("OpenAI")});
    const QString spoken = spokenNotice(program, uiText("keys_not_stored_title"), detail);
    EXPECT_TRUE(spoken.contains(detail)) << spoken.toStdString() << "\n" << program.log().toStdString();
    program.terminate();
    EXPECT_TRUE(program.waitForExit());
}

// The library file removed while the program runs (with its -wal and -shm
// files). The next save notices before it reports success, writes the file
// again from the library the program still has open, and says so, naming the
// file; nothing saved before is lost, and the file is there after the quit.
TEST(Shell, ALibraryFileRemovedWhileTheProgramRunsIsWrittenAgainAtTheNextSave)
{
    StatusNotifierHost host;
    ASSERT_TRUE(host.isValid());
    ProgramHome home(ProgramHome::Runtime::ownFolder);
    ASSERT_TRUE(seedLibrary(home, {{QStringLiteral("First dictation"), QStringLiteral("Second dictation")}}));
    RunningProgram program(home, {kAccessible});
    ASSERT_TRUE(program.waitForLog(kLaunchDone)) << program.log().toStdString();
    ASSERT_TRUE(menuWith(host, uiText("save_last_to_notes")));
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(home.storePath() + suffix);
    ASSERT_FALSE(QFileInfo::exists(home.storePath()));

    ASSERT_TRUE(clickItem(host, {uiText("save_last_to_notes")}));
    const QString detail = uiTextArg("store_file_restored_detail", {home.storePath()});
    const QString spoken = spokenNotice(program, uiText("store_file_restored_title"), detail);
    EXPECT_TRUE(spoken.contains(detail)) << spoken.toStdString() << "\n" << program.log().toStdString();
    EXPECT_EQ(sqliteTool(home.storePath(), QStringLiteral("SELECT count(*) FROM recording")), QStringLiteral("2"));
    EXPECT_EQ(sqliteTool(home.storePath(), QStringLiteral("SELECT content FROM note")),
              QStringLiteral("Second dictation"));

    program.terminate();
    ASSERT_TRUE(program.waitForExit());
    EXPECT_EQ(program.process().exitCode(), 0);
    EXPECT_EQ(sqliteTool(home.storePath(), QStringLiteral("SELECT group_concat(content, '|') FROM recording")),
              QStringLiteral("First dictation|Second dictation"));
    EXPECT_EQ(sqliteTool(home.storePath(), QStringLiteral("SELECT content FROM note")),
              QStringLiteral("Second dictation"));
}

TEST(Shell, SecondLaunchBringsTheRunningWindowForward)
{
    ProgramHome home(ProgramHome::Runtime::ownFolder);
    RunningProgram first(home);
    ASSERT_TRUE(first.waitForLog(kLaunchDone)) << first.log().toStdString();
    std::optional<unsigned long> window;
    ASSERT_TRUE(
        waitUntil([&] { return (window = windowOfProcess(first.pid())).has_value(); }, std::chrono::seconds(30)));
    iconify(*window);
    ASSERT_TRUE(waitUntil([&] { return wmState(*window) == 3; })) << "iconified";

    RunningProgram again(home);
    ASSERT_TRUE(again.waitForExit());
    EXPECT_EQ(again.process().exitCode(), 0);
    EXPECT_TRUE(again.log().contains("already running")) << again.log().toStdString();
    EXPECT_FALSE(again.log().contains(kLaunchDone)) << "the second launch never opens the library";
    EXPECT_TRUE(waitUntil([&] { return wmState(*window) == 1; })) << "the first window is shown again";
    EXPECT_TRUE(first.waitForLog("main: another launch asked for the window"));
    EXPECT_TRUE(first.isRunning());

    // A run that crashed leaves its lock and socket behind; the next launch runs all the same.
    ::kill(pid_t(first.pid()), SIGKILL);
    ASSERT_TRUE(first.waitForExit());
    RunningProgram after(home);
    EXPECT_TRUE(after.waitForLog(kLaunchDone)) << after.log().toStdString();
    RunningProgram raiser(home);
    ASSERT_TRUE(raiser.waitForExit());
    EXPECT_TRUE(raiser.log().contains("already running")) << raiser.log().toStdString();
    EXPECT_TRUE(after.waitForLog("main: another launch asked for the window"));
}

namespace {
// A home of its own whose library holds one snippet.
std::unique_ptr<ProgramHome> homeWithSnippet(const QString& trigger, const QString& expansion)
{
    auto home = std::make_unique<ProgramHome>(ProgramHome::Runtime::ownFolder);
    LibrarySeed seed;
    seed.snippets = {{trigger, expansion}};
    return seedLibrary(*home, seed) ? std::move(home) : nullptr;
}

// Types `trigger` and a space into the emptied field until it reads
// `expanded`: the program forgets what was typed when it notices another
// window become active, and on a busy machine that notice can come after the
// first keys.
bool triggerExpandsIn(TestReceiver& field, const QString& trigger, const QString& expanded)
{
    X11TestKeyboard keyboard;
    for (int attempt = 0; attempt < 5; ++attempt) {
        field.send(QStringLiteral("set "));
        if (!waitUntil([&] { return field.text().isEmpty(); })) return false;
        for (const QChar letter : trigger) keyboard.tap(QString(letter).toLatin1().constData());
        keyboard.tap("space");
        if (waitUntil([&] { return field.text() == expanded; }, std::chrono::seconds(10))) return true;
    }
    return false;
}
bool brwExpandsIn(TestReceiver& field)
{
    return triggerExpandsIn(field, QStringLiteral("brw"), QStringLiteral("Kind wishes "));
}
}  // namespace

TEST(Shell, TypedTextReachesTheSnippetService)
{
    const auto home = homeWithSnippet(QStringLiteral("brb"), QStringLiteral("be right back"));
    ASSERT_TRUE(home);
    RunningProgram program(*home);
    ASSERT_TRUE(program.waitForLog(kLaunchDone)) << program.log().toStdString();
    TestReceiver field;
    ASSERT_TRUE(field.start({}));
    ASSERT_TRUE(field.waitActive());
    EXPECT_TRUE(triggerExpandsIn(field, QStringLiteral("brb"), QStringLiteral("be right back ")))
        << field.text().toStdString() << program.log().toStdString();
    // As a typist types on: Shift held from the boundary across a space into a capital.
    playKeys(typistKeys(QStringLiteral("ok brb! Now"), {std::chrono::milliseconds(100), std::chrono::milliseconds(40)}),
             X11TestKeyboard::Device::xtest);
    const QString expanded = QStringLiteral("be right back ok be right back!  Now");
    EXPECT_TRUE(waitUntil([&] { return field.text() == expanded; }, std::chrono::seconds(15)))
        << field.text().toStdString() << program.log().toStdString();
    EXPECT_TRUE(waitUntil([] { return keysDown().isEmpty(); }, std::chrono::seconds(5)))
        << keysDown().join(u' ').toStdString();
    program.terminate();
    EXPECT_TRUE(program.waitForExit());
}

namespace {

// What " Hi There" typed through XTest's keyboard by another tool (xdotool,
// as on-screen keyboards, remote desktops and scripts type) reads in a new field.
QString typedThroughXTest()
{
    TestReceiver field;
    if (!field.start({.windowClass = QStringLiteral("QuiloXTestTyping")}) || !field.waitActive())
        return QStringLiteral("(no field)");
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral(" Hi There")});
    if (!xdotool.waitForFinished(30'000)) return QStringLiteral("(xdotool did not finish)");
    waitUntil([&] { return field.text().size() >= 9; });
    return field.text();
}
}  // namespace

// The user holds Shift on the X server's own keyboard (a physical one) from
// the boundary of a snippet on, and the program ends while the hand still
// holds it: it quits, or it is killed. Once the hand lets go no key is down,
// and typing through XTest keeps its capitals, then and after the next start.
TEST(Shell, NoKeyStaysDownWhenTheProgramEndsWhileTheUserHoldsShift)
{
    struct Case {
        const char* name;
        int signal;
    } cases[] = {{"quits on SIGTERM", SIGTERM}, {"quits on SIGINT", SIGINT}, {"killed", SIGKILL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto home = homeWithSnippet(QStringLiteral("brw"), QStringLiteral("Kind wishes"));
        ASSERT_TRUE(home);
        {
            RunningProgram program(*home);
            ASSERT_TRUE(program.waitForLog(kLaunchDone)) << program.log().toStdString();
            TestReceiver field;
            ASSERT_TRUE(field.start({}));
            ASSERT_TRUE(field.waitActive());
            ASSERT_TRUE(brwExpandsIn(field)) << field.lastText().toStdString() << program.log().toStdString();
            field.send(QStringLiteral("set "));
            ASSERT_TRUE(waitUntil([&] { return field.text().isEmpty(); }));
            X11TestKeyboard hand(X11TestKeyboard::Device::serverKeyboard);
            ASSERT_TRUE(hand.isValid());
            for (const char* key : {"s", "o", "space", "b", "r", "w"}) hand.tap(key);
            hand.press("Shift_L");
            hand.tap("slash");
            const bool expanded =
                waitUntil([&] { return field.text() == QStringLiteral("so Kind wishes? "); }, std::chrono::seconds(15));
            ASSERT_EQ(::kill(pid_t(program.pid()), c.signal), 0);
            const bool ended = program.waitForExit();
            hand.release("Shift_L");
            ASSERT_TRUE(expanded) << field.lastText().toStdString() << program.log().toStdString();
            ASSERT_TRUE(ended);
        }
        if (c.signal != SIGKILL) {
            EXPECT_TRUE(waitUntil([] { return keysDown().isEmpty(); }, std::chrono::seconds(5)))
                << keysDown().join(u' ').toStdString();
            EXPECT_EQ(typedThroughXTest().toStdString(), " Hi There");
        }
        // A kill leaves it to the next start.
        RunningProgram next(*home);
        ASSERT_TRUE(next.waitForLog(kLaunchDone)) << next.log().toStdString();
        EXPECT_TRUE(waitUntil([] { return keysDown().isEmpty(); }, std::chrono::seconds(5)))
            << keysDown().join(u' ').toStdString();
        EXPECT_EQ(typedThroughXTest().toStdString(), " Hi There");
        if (c.signal == SIGKILL) {
            EXPECT_TRUE(next.log().contains(QStringLiteral("left down on XTest's keyboard")))
                << next.log().toStdString();
        }
        next.terminate();
        EXPECT_TRUE(next.waitForExit());
    }
}

TEST(Shell, AltSpaceReachesTheCorrectionService)
{
    ProgramHome home(ProgramHome::Runtime::ownFolder);
    RunningProgram program(home);
    ASSERT_TRUE(program.waitForLog(kLaunchDone)) << program.log().toStdString();
    X11TestKeyboard keyboard;
    keyboard.chord({"Alt_L"}, "space");
    // No language model is set up: the picker says so.
    EXPECT_TRUE(
        program.waitForLog("CorrectionService: no AI engine configured, showing setup hint", std::chrono::seconds(15)))
        << program.log().toStdString();
    // The window manager opens its own menu on Alt+Space too; it must not
    // outlive the window it was opened for.
    keyboard.tap("Escape");
    keyboard.tap("Escape");
    waitUntil([] { return false; }, std::chrono::milliseconds(300));
    program.terminate();
    EXPECT_TRUE(program.waitForExit());
    EXPECT_EQ(program.process().exitCode(), 0);
}

// A screen reader finds the correction window beside the main window while
// it is shown, as a window of its own, and reads it. (The window manager's
// own Alt+Space is off: its menu would take the keyboard from the window.)
TEST(Shell, AScreenReaderFindsTheCorrectionWindowBesideTheMainWindow)
{
    setWindowManagerOwnsAltSpace(false);
    const auto restore = qScopeGuard([] { setWindowManagerOwnsAltSpace(true); });
    ProgramHome home(ProgramHome::Runtime::ownFolder);
    RunningProgram program(home, {kAccessible});
    ASSERT_TRUE(program.waitForLog(kLaunchDone)) << program.log().toStdString();
    X11TestKeyboard keyboard;
    keyboard.chord({"Alt_L"}, "space");
    ASSERT_TRUE(
        program.waitForLog("CorrectionService: no AI engine configured, showing setup hint", std::chrono::seconds(15)))
        << program.log().toStdString();
    auto reader = AccessibleApplication::ofProcess(program.pid(), std::chrono::seconds(20));
    ASSERT_TRUE(reader.has_value());
    std::optional<AccessibleApplication::Element> window;
    EXPECT_TRUE(
        waitUntil([&] { return (window = reader->find(QStringLiteral("frame"), QStringLiteral("Quilo"))).has_value(); },
                  std::chrono::seconds(20)))
        << reader->outline().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(reader->find(QStringLiteral("alert message"), uiText("correction_needs_ai_hint")).has_value())
        << reader->outline().join(QLatin1Char('\n')).toStdString();
    keyboard.tap("Escape");
    program.terminate();
    EXPECT_TRUE(program.waitForExit());
}

TEST(Shell, ClosingTheWindowDuringOnboardingQuits)
{
    ProgramHome home(ProgramHome::Runtime::ownFolder);
    RunningProgram program(home);
    ASSERT_TRUE(program.waitForLog(kLaunchDone)) << program.log().toStdString();
    std::optional<unsigned long> window;
    ASSERT_TRUE(
        waitUntil([&] { return (window = windowOfProcess(program.pid())).has_value(); }, std::chrono::seconds(30)));
    requestClose(*window);
    ASSERT_TRUE(program.waitForExit());
    EXPECT_EQ(program.process().exitCode(), 0);
    EXPECT_EQ(program.log().count("Onboarding dismissed before completion \u2014 quitting"), 1)
        << program.log().toStdString();
    EXPECT_TRUE(program.log().contains("AppDelegate: terminated cleanly"));
}

// A desktop without a tray (GNOME as installed): closing the main window
// keeps it in the taskbar, minimised, while the program runs on; from there it
// comes back, and Ctrl+Q in it quits the program.
TEST(Shell, WithoutATrayTheClosedWindowStaysInTheTaskbarAndCtrlQQuits)
{
    ProgramHome home(ProgramHome::Runtime::ownFolder);
    ASSERT_TRUE(seedLibrary(home, {{}, true}));
    ASSERT_TRUE(installDefaultWhisperModel(home));
    RunningProgram program(home);
    ASSERT_TRUE(program.waitForLog(kLaunchDone)) << program.log().toStdString();
    EXPECT_EQ(program.log().count(kNoTray), 1) << program.log().toStdString();
    std::optional<unsigned long> window;
    ASSERT_TRUE(
        waitUntil([&] { return (window = windowOfProcess(program.pid())).has_value(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(waitUntil([&] { return windowTitle(*window).startsWith(uiText("status")); }))
        << "the main window, not the wizard: " << windowTitle(*window).toStdString();

    requestClose(*window);
    EXPECT_TRUE(waitUntil([&] { return wmState(*window) == 3; }))
        << "minimised, not withdrawn: " << wmState(*window).value_or(-1);
    EXPECT_FALSE(netWmState(*window).contains("_NET_WM_STATE_SKIP_TASKBAR"))
        << netWmState(*window).join(' ').toStdString();
    waitUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_TRUE(program.isRunning());
    EXPECT_EQ(windowOfProcess(program.pid()), window) << "the same window, still there";

    // Back from the taskbar, and Ctrl+Q.
    activateFromTaskbar(*window);
    ASSERT_TRUE(waitUntil([&] { return wmState(*window) == 1; })) << "shown again";
    ASSERT_TRUE(waitUntil([&] { return activeWindow() == *window; })) << "active again";
    X11TestKeyboard keyboard;
    keyboard.chord({"Control_L"}, "q");
    ASSERT_TRUE(program.waitForExit()) << program.log().toStdString();
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process().exitCode(), 0);
    EXPECT_TRUE(program.log().contains("WindowRoot: Ctrl+Q, quitting")) << program.log().toStdString();
    EXPECT_TRUE(program.log().contains("AppDelegate: terminated cleanly")) << program.log().toStdString();
}

namespace {
// How long a dictation's decode is given: the tiny model's random weights
// decode for seconds on an idle machine, for minutes on a busy one.
constexpr auto kDecodeWait = 2 * kProgramWait;

// A user who finished onboarding, with the default Whisper model installed.
void prepareDictationHome(const ProgramHome& home)
{
    ASSERT_TRUE(seedLibrary(home, {{}, true}));
    ASSERT_TRUE(installDefaultWhisperModel(home));
}

QStringList managedRecordings(const ProgramHome& home)
{
    return QDir(home.runtimeDir() + QStringLiteral("/quilo"))
        .entryList({QStringLiteral("quilo_recording_*")}, QDir::Files);
}

// The looks in order, each repeat folded into one.
QList<IconLook> distinctLooks(const QList<QImage>& icons)
{
    QList<IconLook> looks;
    for (const QImage& icon : icons) {
        const IconLook look = classifyIcon(icon);
        if (looks.isEmpty() || looks.last() != look) looks.append(look);
    }
    return looks;
}

std::string describe(const QList<IconLook>& looks)
{
    std::string out;
    for (IconLook look : looks) out += std::string(iconLookName(look)) + " ";
    return out;
}

// Holds the hot key while `wav` plays into the test microphone, as a user
// speaks once the recording has begun: the speech starts only once the program
// says it records, so that a start a busy machine makes late cuts none of it
// off. Silence plays under it from before the press: the microphone's null
// output sleeps while nothing plays and drops what comes while it sleeps.
// `whileRecording` runs once the recording has started.
::testing::AssertionResult dictate(RunningProgram& program, X11TestKeyboard& keyboard, const QString& wav,
                                   const std::function<void()>& whileRecording = {})
{
    QTemporaryDir scratch;
    MicrophoneFeed silence(writeSilenceWav(scratch.path(), 240.0));
    MicrophoneListener listener;
    if (!silence.started() || !listener.started() || !listener.waitForAudio(std::chrono::seconds(60)))
        return ::testing::AssertionFailure() << "the test microphone delivers nothing";
    keyboard.press("Control_R");
    if (!program.waitForLog(QStringLiteral("recording started successfully"))) {
        keyboard.release("Control_R");
        return ::testing::AssertionFailure() << "no recording started; running: " << program.isRunning() << "\n"
                                             << program.log().toStdString();
    }
    if (whileRecording) whileRecording();
    MicrophoneFeed speech(wav);
    const bool played = speech.started() && speech.waitForEnd(60'000);
    keyboard.release("Control_R");
    if (!played) return ::testing::AssertionFailure() << "the speech did not play to its end";
    return ::testing::AssertionSuccess();
}
}  // namespace

TEST(Shell, IconFollowsARealDictation)
{
    StatusNotifierHost host;
    ASSERT_TRUE(host.isValid());
    ProgramHome home(ProgramHome::Runtime::ownFolder);
    prepareDictationHome(home);
    QTemporaryDir audio;
    const QString speech = writeSpeechWav(audio.path(), QStringLiteral("hello there, this is a short dictation test"));
    ASSERT_FALSE(speech.isEmpty());

    RunningProgram program(home);
    ASSERT_TRUE(program.waitForLog(QStringLiteral("isOnboarded=true"))) << program.log().toStdString();
    ASSERT_TRUE(program.waitForLog(QStringLiteral("Engine preparation ready"))) << program.log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !host.itemService().isEmpty(); }));
    ASSERT_TRUE(host.watchIcon());

    X11TestKeyboard keyboard;
    ASSERT_TRUE(keyboard.isValid());
    ASSERT_TRUE(dictate(program, keyboard, speech, [&] {
        EXPECT_TRUE(waitUntil([&] { return distinctLooks(host.iconHistory()).contains(IconLook::orange); }));
    }));

    // Done when the transient mark has come and gone.
    const auto settled = [&] {
        const QList<IconLook> looks = distinctLooks(host.iconHistory());
        const qsizetype end = std::max(looks.lastIndexOf(IconLook::green), looks.lastIndexOf(IconLook::red));
        return end > 0 && looks.last() == IconLook::plain && looks.lastIndexOf(IconLook::plain) > end;
    };
    ASSERT_TRUE(waitUntil(settled, kDecodeWait))
        << describe(distinctLooks(host.iconHistory())) << program.log().toStdString();
    const QList<IconLook> looks = distinctLooks(host.iconHistory());
    // QUILO_DUMP_ICONS names a folder that the pictures the tray showed are written to.
    if (const QString dump = qEnvironmentVariable("QUILO_DUMP_ICONS"); !dump.isEmpty())
        for (int i = 0; i < host.iconHistory().size(); ++i)
            host.iconHistory()[i].save(QDir(dump).filePath(
                QStringLiteral("icon_%1_%2.png").arg(i).arg(iconLookName(classifyIcon(host.iconHistory()[i])))));
    const qsizetype recording = looks.indexOf(IconLook::orange);
    const qsizetype processing = looks.indexOf(IconLook::dimmedBlue, recording);
    const qsizetype finished =
        std::max(looks.indexOf(IconLook::green, processing), looks.indexOf(IconLook::red, processing));
    EXPECT_EQ(looks.first(), IconLook::plain) << describe(looks);
    EXPECT_GE(recording, 1) << describe(looks);
    EXPECT_GT(processing, recording) << describe(looks);
    EXPECT_GT(finished, processing) << describe(looks);
    EXPECT_FALSE(looks.contains(IconLook::blue)) << "no note was recorded: " << describe(looks);

    // The status line follows too: back to ready, or the error text.
    auto menu = host.menu();
    ASSERT_TRUE(menu);
    EXPECT_FALSE(menu->items().first().enabled());

    ASSERT_TRUE(clickItem(host, {uiText("quit")}));
    ASSERT_TRUE(program.waitForExit());
    EXPECT_EQ(program.process().exitCode(), 0);
    EXPECT_EQ(sinkMuted(QStringLiteral("quilo_null")), std::optional<bool>(false));
    EXPECT_FALSE(anyKeyDown());
    EXPECT_TRUE(managedRecordings(home).isEmpty()) << managedRecordings(home).join(' ').toStdString();
}

TEST(Shell, TerminationWhileRecordingRemovesTheRecordingAndUnmutes)
{
    struct Case {
        const char* name;
        int signal;
        bool twice;  // a second request while the first one's clean-up runs
    };
    const Case cases[] = {
        {"SIGTERM", SIGTERM, false},
        {"SIGINT", SIGINT, false},
        {"SIGTERM twice", SIGTERM, true},
        // The terminal it was started from closed, or the session ends.
        {"SIGHUP", SIGHUP, false},
    };
    QTemporaryDir audio;
    const QString tone = writeToneWav(audio.path(), 20.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramHome home(ProgramHome::Runtime::ownFolder);
        prepareDictationHome(home);
        RunningProgram program(home);
        ASSERT_TRUE(program.waitForLog(QStringLiteral("Engine preparation ready"))) << program.log().toStdString();
        ASSERT_EQ(sinkMuted(QStringLiteral("quilo_null")), std::optional<bool>(false));

        X11TestKeyboard keyboard;
        MicrophoneFeed feed(tone);
        keyboard.press("Control_R");
        ASSERT_TRUE(program.waitForLog(QStringLiteral("recording started successfully")))
            << program.log().toStdString();
        ASSERT_TRUE(waitUntil([] { return sinkMuted(QStringLiteral("quilo_null")) == true; }))
            << "the output is muted while recording";
        ASSERT_TRUE(waitUntil([&] { return !managedRecordings(home).isEmpty(); }));

        ::kill(pid_t(program.pid()), c.signal);
        if (c.twice) ::kill(pid_t(program.pid()), c.signal);
        ASSERT_TRUE(program.waitForExit()) << program.log().toStdString();
        keyboard.release("Control_R");
        EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.process().exitCode(), 0);
        const QString log = program.log();
        EXPECT_EQ(log.count("waiting for the dictation in flight"), 1) << log.toStdString();
        EXPECT_EQ(log.count("AppDelegate: terminated cleanly"), 1) << log.toStdString();
        EXPECT_FALSE(log.contains("stopRecording: transcribing")) << "nothing is transcribed or pasted on the way out";
        EXPECT_TRUE(managedRecordings(home).isEmpty()) << managedRecordings(home).join(' ').toStdString();
        EXPECT_EQ(sinkMuted(QStringLiteral("quilo_null")), std::optional<bool>(false));
        EXPECT_FALSE(anyKeyDown());
    }
}

namespace {
// The processor time a process has used so far, all its threads together,
// as the process table has it; none once it is gone.
std::optional<double> processorSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray line = stat.readAll();
    // The fields after the command's name, which may hold spaces: state is
    // the first, user time the 12th, system time the 13th.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) return std::nullopt;
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}
}  // namespace

// A quit while a long dictation is transcribed: the transcription is dropped
// and its threads do not hold the program's end. A model of real size with
// random weights decodes 20 s of audio through every pass of every
// temperature, about 8 s of processor time after the quit when the program
// waits for it (0.2 to 0.3 s when it does not); told by the process table,
// the program uses less than 2 s of processor time between the quit and its
// end, however busy the machine (how soon it ends is bench/quit-timing's).
TEST(Shell, AQuitDuringALongTranscriptionDropsItAndEndsTheProgram)
{
    ProgramHome home(ProgramHome::Runtime::ownFolder);
    ASSERT_TRUE(seedLibrary(home, {{}, true}));
    TinyWhisperModelOptions model;
    model.nState = 384;
    model.nAudioLayer = 4;
    model.nTextLayer = 4;
    ASSERT_TRUE(installDefaultWhisperModel(home, model));
    QTemporaryDir audio;
    const QString tone = writeToneWav(audio.path(), 20.0);
    RunningProgram program(home);
    ASSERT_TRUE(program.waitForLog(QStringLiteral("Engine preparation ready"))) << program.log().toStdString();
    X11TestKeyboard keyboard;
    ASSERT_TRUE(dictate(program, keyboard, tone));
    ASSERT_TRUE(program.waitForLog(QStringLiteral("stopRecording: transcribing with"))) << program.log().toStdString();
    const std::optional<double> atQuit = processorSeconds(program.pid());
    ASSERT_TRUE(atQuit);
    ASSERT_EQ(::kill(pid_t(program.pid()), SIGTERM), 0);
    double last = *atQuit;
    const bool ended = waitUntil(
        [&] {
            if (const auto now = processorSeconds(program.pid())) last = std::max(last, *now);
            return !program.isRunning();
        },
        kProgramWait);
    ASSERT_TRUE(ended) << "still running: " << program.log().toStdString();
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process().exitCode(), 0);
    const QString log = program.log();
    EXPECT_TRUE(log.contains(QStringLiteral("AppDelegate: terminated cleanly"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("stopRecording: transcribed in"))) << log.toStdString();
    EXPECT_LT(last - *atQuit, 2.0) << "processor seconds between the quit and the end";
    EXPECT_TRUE(managedRecordings(home).isEmpty()) << managedRecordings(home).join(' ').toStdString();
    EXPECT_EQ(sinkMuted(QStringLiteral("quilo_null")), std::optional<bool>(false));
}

namespace {
// What stands at `path`: a file's bytes, or a folder's entries.
QByteArray whatStandsAt(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return "folder:"
            + QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join('|').toUtf8();
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? "file:" + file.readAll() : QByteArray("nothing");
}

// Writes `bytes` into the file at `path` in place, as cp does: the same
// file, truncated and written again.
void writeInPlace(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// How many of the program's windows are titled `title`.
int windowsTitled(RunningProgram& program, const QString& title)
{
    int count = 0;
    for (unsigned long window : windowsOfProcess(program.pid())) count += windowTitle(window).startsWith(title);
    return count;
}

// Selects each page of the main window in turn from the keyboard (the page
// list has it), as a user walks them; the titles the window took. `onPage`
// is called on each page reached, with its title.
QStringList walkEveryPage(RunningProgram& program, X11TestKeyboard& keyboard,
                          const std::function<void(const QString&)>& onPage = {})
{
    QStringList seen;
    const auto window = windowOfProcess(program.pid());
    if (!window) return seen;
    activateFromTaskbar(*window);
    if (!waitUntil([&] { return activeWindow() == *window; })) return seen;
    const QString last = uiText("how_to_use");
    for (int press = 0; press < 12 && program.isRunning() && !windowTitle(*window).startsWith(last); ++press) {
        const QString before = windowTitle(*window);
        keyboard.tap("Down");
        waitUntil([&] { return windowTitle(*window) != before || !program.isRunning(); }, std::chrono::seconds(5));
        if (windowTitle(*window) == before) continue;
        seen << windowTitle(*window).section(QStringLiteral(" \u2014 "), 0, 0);
        if (onPage) onPage(seen.last());
    }
    return seen;
}
}  // namespace

// Another file put where the library is while the program runs: copied over
// it in place, as cp does, or a folder where the file was. Whatever the user
// does next (a dictation by the hot key, every page, the tray menu with its
// recent dictations and "Save last to notes", a snippet typed elsewhere,
// Alt+Space for a correction) the program stays up, says
// once what happened and what to do, tells the write the user asked for
// that failed, and never writes into what stands there now, nor at the quit.
TEST(Shell, AnotherFileInTheLibrarysPlaceIsToldOnceAndNeverWrittenTo)
{
    struct Case {
        const char* name;
        std::function<void(const QString& path, const QString& scratch)> replace;
        const char* reasonKey;
        bool inPlace;  // the library's own file, written over
    };
    const Case cases[] = {
        {"another SQLite file",
         [](const QString& path, const QString& scratch) {
             const QString other = scratch + QStringLiteral("/other.sqlite");
             QFile::remove(other);
             ASSERT_EQ(QProcess::execute(QStringLiteral("sqlite3"),
                                         {other, QStringLiteral("create table t(x); insert into t values(42);")}),
                       0);
             QFile made(other);
             ASSERT_TRUE(made.open(QIODevice::ReadOnly));
             writeInPlace(path, made.readAll());
         },
         "store_write_not_a_library", true},
        {"random bytes",
         [](const QString& path, const QString&) {
             QByteArray bytes(64 * 1024, '\0');
             for (char& byte : bytes) byte = char(QRandomGenerator::global()->bounded(256));
             writeInPlace(path, bytes);
         },
         "store_write_not_a_library", true},
        {"an empty file", [](const QString& path, const QString&) { writeInPlace(path, {}); },
         "store_write_not_a_library", true},
        {"a folder",
         [](const QString& path, const QString&) {
             ASSERT_TRUE(QFile::remove(path));
             ASSERT_TRUE(QDir().mkdir(path));
         },
         "store_write_folder_in_place", false},
    };
    QTemporaryDir scratch;
    const QString speech =
        writeSpeechWav(scratch.path(), QStringLiteral("hello there, this is a short dictation test"));
    ASSERT_FALSE(speech.isEmpty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusNotifierHost host;
        ASSERT_TRUE(host.isValid());
        ProgramHome home(ProgramHome::Runtime::ownFolder);
        LibrarySeed seed{{QStringLiteral("First dictation"), QStringLiteral("Second dictation")}, true};
        seed.snippets = {{QStringLiteral("brb"), QStringLiteral("be right back")}};
        ASSERT_TRUE(seedLibrary(home, seed));
        ASSERT_TRUE(installDefaultWhisperModel(home));
        // A later start, as most are: it writes nothing to the library (the
        // default corrections were installed at the first), so that all the
        // program reads from then on comes from the file.
        ASSERT_TRUE(writePreferences(home, R"({"quilo.corrections.defaultsSeeded": true})"));
        RunningProgram program(home, {kAccessible});
        // Loading the model takes its time on a busy machine.
        ASSERT_TRUE(program.waitForLog(QStringLiteral("Engine preparation ready"), std::chrono::seconds(120)))
            << program.log().toStdString();
        ASSERT_TRUE(menuWith(host, uiText("copy_recent")));

        c.replace(home.storePath(), scratch.path());
        const QByteArray standing = whatStandsAt(home.storePath());

        // A dictation by the hot key: the tray menu follows each of its steps.
        X11TestKeyboard keyboard;
        ASSERT_TRUE(keyboard.isValid());
        ASSERT_TRUE(dictate(program, keyboard, speech))
            << "ended with " << program.process().exitStatus() << " " << program.process().exitCode();
        ASSERT_TRUE(program.waitForLog(QStringLiteral("saveToHistory: failed to save"), kDecodeWait))
            << program.log().toStdString();

        // Said once, what happened and what to do.
        const QString lost = uiTextArg("store_write_file_lost", {home.storePath()});
        const QString spoken = spokenNotice(program, uiText("store_file_lost_title"), lost);
        EXPECT_TRUE(spoken.contains(uiText("store_file_lost_subject"))) << spoken.toStdString();
        EXPECT_TRUE(spoken.contains(uiText(c.reasonKey))) << spoken.toStdString();
        EXPECT_TRUE(spoken.contains(lost)) << spoken.toStdString() << "\n" << program.log().toStdString();
        EXPECT_EQ(windowsTitled(program, uiText("store_file_lost_title")), 1);
        ASSERT_TRUE(pressAccessibleButton(program.pid(), {uiText("ok")}).has_value());
        ASSERT_TRUE(waitUntil([&] { return windowsTitled(program, uiText("store_file_lost_title")) == 0; }));
        ASSERT_TRUE(program.isRunning()) << program.log().toStdString();

        // Every page of the main window.
        const QStringList pages = walkEveryPage(program, keyboard);
        ASSERT_TRUE(program.isRunning()) << program.log().toStdString();
        EXPECT_EQ(pages,
                  (QStringList{uiText("history"), uiText("notes"), uiText("rules"), uiText("corrections"),
                               uiText("snippets"), uiText("settings"), uiText("how_to_use")}));

        // The tray's recent dictations, as they were read, and "Save last to notes", told.
        ASSERT_TRUE(clickItem(host, {uiText("copy_recent"), "Second dictation"}));
        EXPECT_TRUE(waitUntil([] { return clipboardText() == "Second dictation"; })) << clipboardText().toStdString();
        ASSERT_TRUE(clickItem(host, {uiText("save_last_to_notes")}));
        const QString told = spokenNotice(program, uiText("save_last_failed"), lost);
        EXPECT_TRUE(told.contains(uiText("save_last_failed_detail"))) << told.toStdString();
        EXPECT_TRUE(told.contains(lost)) << told.toStdString();
        ASSERT_TRUE(pressAccessibleButton(program.pid(), {uiText("ok")}).has_value());
        // Gone before the field below opens: a window closing late would hand
        // the keyboard back to its own, away from the field.
        ASSERT_TRUE(waitUntil([&] { return windowsTitled(program, uiText("save_last_failed")) == 0; }, kProgramWait));
        ASSERT_TRUE(program.isRunning()) << program.log().toStdString();
        EXPECT_EQ(windowsTitled(program, uiText("store_file_lost_title")), 0) << "said once";

        // A snippet typed into another program's field: the library still open
        // behind a folder in its place expands it; one written over holds none.
        TestReceiver field;
        ASSERT_TRUE(field.start({}));
        ASSERT_TRUE(field.waitActive());
        if (c.inPlace) {
            for (const char* key : {"b", "r", "b", "space"}) keyboard.tap(key);
            EXPECT_TRUE(waitUntil([&] { return field.text() == QStringLiteral("brb "); }, std::chrono::seconds(15)))
                << field.text().toStdString() << program.log().toStdString();
        } else {
            EXPECT_TRUE(triggerExpandsIn(field, QStringLiteral("brb"), QStringLiteral("be right back ")))
                << field.text().toStdString() << program.log().toStdString();
        }
        // Alt+Space for a correction (the window manager's own menu, which it
        // opens too, is closed again).
        keyboard.chord({"Alt_L"}, "space");
        EXPECT_TRUE(program.waitForLog(QStringLiteral("CorrectionService: no AI engine configured")))
            << program.log().toStdString();
        keyboard.tap("Escape");
        keyboard.tap("Escape");
        ASSERT_TRUE(program.isRunning()) << program.log().toStdString();
        EXPECT_EQ(windowsTitled(program, uiText("store_file_lost_title")), 0) << "said once";

        EXPECT_EQ(whatStandsAt(home.storePath()), standing) << "nothing was written into what stands there";
        program.terminate();
        ASSERT_TRUE(program.waitForExit());
        EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.process().exitCode(), 0) << program.log().toStdString();
        EXPECT_EQ(whatStandsAt(home.storePath()), standing) << "nor at the quit";
        // The library's log is not left for the next start to read into that file.
        if (c.inPlace) {
            EXPECT_FALSE(QFileInfo::exists(home.storePath() + QStringLiteral("-wal")));
            EXPECT_FALSE(QFileInfo::exists(home.storePath() + QStringLiteral("-shm")));
        }
    }
}

// A dictation that no field takes (the program's own window is active, with
// no field of its own) ends in the panel's "Not pasted" notice: a screen
// reader reads it out as it appears, while the keyboard stays where it was.
TEST(Shell, ANotPastedDictationIsReadOutAsItAppears)
{
    ScreenReaderEvents events;
    ASSERT_TRUE(events.listening());
    ProgramHome home(ProgramHome::Runtime::ownFolder);
    prepareDictationHome(home);
    QTemporaryDir audio;
    const QString speech = writeSpeechWav(audio.path(), QStringLiteral("hello there, this is a short dictation test"));
    ASSERT_FALSE(speech.isEmpty());
    RunningProgram program(home, {kAccessible});
    ASSERT_TRUE(program.waitForLog(QStringLiteral("Engine preparation ready"))) << program.log().toStdString();

    X11TestKeyboard keyboard;
    ASSERT_TRUE(keyboard.isValid());
    ASSERT_TRUE(dictate(program, keyboard, speech));
    ASSERT_TRUE(program.waitForLog(QStringLiteral("the text was not pasted"), kDecodeWait))
        << program.log().toStdString();
    EXPECT_TRUE(waitUntil([&] { return events.told(program.pid(), uiText("panel_not_pasted")); }))
        << events.transcript(program.pid()).toStdString();
    program.terminate();
    EXPECT_TRUE(program.waitForExit());
}

namespace {
// The answer of the sqlite3 tool to `sql` on `file`, what it says of an error too.
QString sqliteAnswer(const QString& file, const QString& sql)
{
    QProcess tool;
    tool.start(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), file, sql});
    tool.waitForFinished(30000);
    return QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError()).trimmed();
}

// Runs `commands` (the sqlite3 tool's arguments after the file) on `file`.
bool sqliteRun(const QString& file, const QStringList& commands)
{
    return QProcess::execute(QStringLiteral("sqlite3"), QStringList{file} + commands) == 0;
}

QByteArray bytesAt(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

// Another database in write-ahead-log mode at `path`, with user version 1
// and thirty rows of its own in the table "other"; its log and shared
// memory are left beside it, not folded into it, when `keepLog`.
bool makeOtherDatabase(const QString& path, bool keepLog)
{
    QStringList commands;
    if (keepLog) commands << QStringLiteral(".dbconfig no_ckpt_on_close on");
    commands << QStringLiteral(
        "PRAGMA journal_mode=WAL; PRAGMA user_version=1; CREATE TABLE other(x TEXT); "
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30) "
        "INSERT INTO other SELECT 'row ' || i FROM n;");
    return sqliteRun(path, commands);
}
}  // namespace

// The library's files changed by another program while the program runs,
// after it has written to the library (its default corrections, at the
// start) and before that reached the file: a backup with more rows copied
// back over it, another database's log and shared memory copied beside it,
// another SQLite file in the same mode and with the same version copied over
// it, the file cut short. A dictation, every page and a quit follow. The
// program says once what happened; no page shows an empty list that invites
// a new row; and what was put there stays exactly as it was put: nothing of
// the old library reaches it, at the quit either. At the next start, side
// files of another database are named as such.
TEST(Shell, LibraryFilesChangedUnderTheProgramAreToldAndLeftAsPut)
{
    struct Case {
        const char* name;
        // Puts the change in place of the files of `library`; `seeded` is the
        // library's file as it was before the program started.
        std::function<void(const QString& library, const QString& scratch, const QByteArray& seeded)> put;
        const char* reasonKey;
        bool sideFiles;  // the log and shared memory were put there, not the file
        // What the file put there holds afterwards, read by the sqlite3 tool.
        std::function<void(const QString& library)> check;
    };
    const QString restoredNotes = QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
        "INSERT INTO note (row_id, id, content, created_at, source_recording_id, content_hash) "
        "SELECT 1000 + i, lower(hex(randomblob(16))), 'Restored note ' || i, 1700000000000 + i, "
        "NULL, hex(randomblob(32)) FROM n;");
    const Case cases[] = {
        {"a backup with 300 more notes",
         [&](const QString& library, const QString& scratch, const QByteArray& seeded) {
             const QString backup = scratch + QStringLiteral("/backup.sqlite");
             QFile::remove(backup);
             QFile made(backup);
             ASSERT_TRUE(made.open(QIODevice::WriteOnly));
             ASSERT_EQ(made.write(seeded), seeded.size());
             made.close();
             ASSERT_TRUE(sqliteRun(backup, {restoredNotes}));
             writeInPlace(library, bytesAt(backup));
         },
         "store_write_not_a_library", false,
         [](const QString& library) {
             EXPECT_EQ(sqliteAnswer(library, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
             EXPECT_EQ(sqliteAnswer(library, QStringLiteral("SELECT count(*) FROM note")), QStringLiteral("301"));
             // Nothing of the library the program had open: neither its
             // default corrections nor the dictation.
             EXPECT_EQ(sqliteAnswer(library, QStringLiteral("SELECT count(*) FROM correction")), QStringLiteral("0"));
             EXPECT_EQ(sqliteAnswer(library, QStringLiteral("SELECT count(*) FROM recording")), QStringLiteral("2"));
         }},
        {"another database's log and shared memory",
         [](const QString& library, const QString& scratch, const QByteArray&) {
             const QString other = scratch + QStringLiteral("/other-log.sqlite");
             for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(other + QLatin1String(suffix));
             ASSERT_TRUE(makeOtherDatabase(other, true));
             ASSERT_TRUE(QFileInfo(other + QStringLiteral("-wal")).size() > 0);
             writeInPlace(library + QStringLiteral("-wal"), bytesAt(other + QStringLiteral("-wal")));
             writeInPlace(library + QStringLiteral("-shm"), bytesAt(other + QStringLiteral("-shm")));
         },
         "store_write_foreign_side_files", true,
         [](const QString& library) {
             // The library's file alone, as the program last wrote it: the
             // user's rows, and nothing of the other database.
             QTemporaryDir apart;
             const QString alone = apart.filePath(QStringLiteral("library.store"));
             ASSERT_TRUE(QFile::copy(library, alone));
             EXPECT_EQ(sqliteAnswer(alone, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
             EXPECT_EQ(sqliteAnswer(alone, QStringLiteral("SELECT count(*) FROM recording")), QStringLiteral("2"));
             EXPECT_EQ(sqliteAnswer(alone, QStringLiteral("SELECT count(*) FROM note")), QStringLiteral("1"));
             EXPECT_EQ(sqliteAnswer(alone, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'other'")),
                       QStringLiteral("0"));
         }},
        {"another SQLite file in the same mode, with user version 1",
         [](const QString& library, const QString& scratch, const QByteArray&) {
             const QString other = scratch + QStringLiteral("/other.sqlite");
             for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(other + QLatin1String(suffix));
             ASSERT_TRUE(makeOtherDatabase(other, false));
             writeInPlace(library, bytesAt(other));
         },
         "store_write_not_a_library", false,
         [](const QString& library) {
             EXPECT_EQ(sqliteAnswer(library, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
             EXPECT_EQ(sqliteAnswer(library, QStringLiteral("SELECT count(*) FROM other")), QStringLiteral("30"));
             EXPECT_EQ(sqliteAnswer(library, QStringLiteral("SELECT count(*) FROM sqlite_master")),
                       QStringLiteral("1"));
         }},
        {"the library cut to half its size",
         [](const QString& library, const QString&, const QByteArray&) {
             QFile file(library);
             ASSERT_TRUE(file.resize(file.size() / 2));
         },
         "store_write_not_a_library", false, [](const QString&) {}},
    };
    QTemporaryDir scratch;
    const QString speech =
        writeSpeechWav(scratch.path(), QStringLiteral("hello there, this is a short dictation test"));
    ASSERT_FALSE(speech.isEmpty());
    // What a page shows while it has no rows, inviting the first one.
    const QStringList emptyStates{uiText("no_recordings"), uiText("no_notes"), uiText("no_rules"),
                                  uiText("no_corrections"), uiText("snippets_empty_title")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusNotifierHost host;
        ASSERT_TRUE(host.isValid());
        ProgramHome home(ProgramHome::Runtime::ownFolder);
        LibrarySeed seed{{QStringLiteral("First dictation"), QStringLiteral("Second dictation")}, true};
        seed.snippets = {{QStringLiteral("brb"), QStringLiteral("be right back")}};
        seed.notes = {QStringLiteral("A note of the user's")};
        seed.rules = {{QStringLiteral("Terminal"), QStringLiteral("org.gnome.Terminal"), QStringLiteral("Be brief")}};
        ASSERT_TRUE(seedLibrary(home, seed));
        ASSERT_TRUE(installDefaultWhisperModel(home));
        const QString library = home.storePath();
        const QByteArray seeded = bytesAt(library);
        RunningProgram program(home, {kAccessible});
        ASSERT_TRUE(program.waitForLog(QStringLiteral("Engine preparation ready"), std::chrono::seconds(120)))
            << program.log().toStdString();
        ASSERT_TRUE(program.waitForLog(QStringLiteral("default corrections"))) << program.log().toStdString();
        // The start's backup made.
        ASSERT_TRUE(program.waitForLog(kLaunchDone)) << program.log().toStdString();
        ASSERT_TRUE(menuWith(host, uiText("copy_recent")));
        ASSERT_GT(QFileInfo(library + QStringLiteral("-wal")).size(), 0) << "written, not yet in the file";

        c.put(library, scratch.path(), seeded);
        const QByteArray put = bytesAt(library);
        const QByteArray putLog = bytesAt(library + QStringLiteral("-wal"));
        const QByteArray putMemory = bytesAt(library + QStringLiteral("-shm"));

        X11TestKeyboard keyboard;
        ASSERT_TRUE(keyboard.isValid());
        ASSERT_TRUE(dictate(program, keyboard, speech))
            << "ended with " << program.process().exitStatus() << " " << program.process().exitCode();
        ASSERT_TRUE(program.waitForLog(QStringLiteral("saveToHistory: failed to save"), kDecodeWait))
            << program.log().toStdString();

        // Said once: what happened, that nothing is kept now, what to do.
        const QString lost =
            uiTextArg(c.sideFiles ? "store_write_side_files_lost" : "store_write_file_lost", {library});
        const QString spoken = spokenNotice(program, uiText("store_file_lost_title"), lost);
        EXPECT_TRUE(spoken.contains(uiText("store_file_lost_subject"))) << spoken.toStdString();
        EXPECT_TRUE(spoken.contains(uiText(c.reasonKey))) << spoken.toStdString();
        EXPECT_TRUE(spoken.contains(lost)) << spoken.toStdString() << "\n" << program.log().toStdString();
        // And what became of what the library held: the default corrections
        // the program wrote at its start were only in its log.
        const QDir backups(QFileInfo(library).absolutePath() + QStringLiteral("/Backups"));
        const QStringList kept = backups.entryList({QStringLiteral("kept_*")}, QDir::Files);
        if (c.sideFiles) {
            EXPECT_TRUE(kept.isEmpty());
            EXPECT_TRUE(spoken.contains(uiText("store_write_lost_since_last_write"))) << spoken.toStdString();
        } else {
            ASSERT_EQ(kept.size(), 1) << backups.entryList().join(' ').toStdString();
            const QString copy = backups.filePath(kept.first());
            EXPECT_TRUE(spoken.contains(uiTextArg("store_write_kept_copy", {copy}))) << spoken.toStdString();
            EXPECT_EQ(sqliteAnswer(copy, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
            EXPECT_EQ(sqliteAnswer(copy, QStringLiteral("SELECT group_concat(content, '|') FROM recording")),
                      QStringLiteral("First dictation|Second dictation"));
            EXPECT_NE(sqliteAnswer(copy, QStringLiteral("SELECT count(*) FROM correction")), QStringLiteral("0"));
        }
        EXPECT_EQ(windowsTitled(program, uiText("store_file_lost_title")), 1);
        ASSERT_TRUE(pressAccessibleButton(program.pid(), {uiText("ok")}).has_value());
        ASSERT_TRUE(waitUntil([&] { return windowsTitled(program, uiText("store_file_lost_title")) == 0; }));

        // Every page: its rows as they were read, or that the library cannot
        // be read; never an empty list.
        const QStringList pages = walkEveryPage(program, keyboard, [&](const QString& page) {
            const QStringList shown = shownAccessibleNamesOfProcess(program.pid());
            for (const QString& empty : emptyStates)
                EXPECT_FALSE(shown.contains(empty)) << page.toStdString() << ": " << empty.toStdString();
        });
        ASSERT_TRUE(program.isRunning()) << program.log().toStdString();
        EXPECT_EQ(pages,
                  (QStringList{uiText("history"), uiText("notes"), uiText("rules"), uiText("corrections"),
                               uiText("snippets"), uiText("settings"), uiText("how_to_use")}));
        // The tray's recent dictations, as they were read.
        const auto menu = menuWith(host, uiText("copy_recent"));
        ASSERT_TRUE(menu);
        const auto recent = menu->item(uiText("copy_recent"));
        ASSERT_TRUE(recent);
        EXPECT_TRUE(recent->item(QStringLiteral("Second dictation")));
        EXPECT_EQ(windowsTitled(program, uiText("store_file_lost_title")), 0) << "said once";

        program.terminate();
        ASSERT_TRUE(program.waitForExit());
        EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.process().exitCode(), 0) << program.log().toStdString();

        EXPECT_EQ(bytesAt(library), put) << "the file is as it was put there";
        if (c.sideFiles) {
            EXPECT_EQ(bytesAt(library + QStringLiteral("-wal")), putLog) << "the other database's log, as put";
            EXPECT_EQ(bytesAt(library + QStringLiteral("-shm")), putMemory);
        } else {
            // The program's own log is not left to be read into that file.
            EXPECT_FALSE(QFileInfo::exists(library + QStringLiteral("-wal")));
            EXPECT_FALSE(QFileInfo::exists(library + QStringLiteral("-shm")));
        }
        c.check(library);

        if (c.sideFiles) {
            // The next start names the side files, and sends nobody to set
            // the library aside.
            RunningProgram next(home, {kAccessible});
            const QString named = uiText("store_open_foreign_side_files");
            const QString said = spokenNotice(next, uiText("store_open_failed_title"), named);
            EXPECT_TRUE(said.contains(named)) << said.toStdString() << "\n" << next.log().toStdString();
            EXPECT_TRUE(said.contains(uiText("store_open_foreign_side_files_advice"))) << said.toStdString();
            EXPECT_FALSE(said.contains(uiText("store_open_not_a_library_advice"))) << said.toStdString();
            for (unsigned long window : windowsOfProcess(next.pid()))
                if (windowTitle(window).startsWith(uiText("store_open_failed_title"))) requestClose(window);
            ASSERT_TRUE(next.waitForExit()) << next.log().toStdString();
            EXPECT_EQ(next.process().exitCode(), 1);
            EXPECT_EQ(bytesAt(library), put) << "nor at the next start";
            EXPECT_EQ(bytesAt(library + QStringLiteral("-wal")), putLog);
        }
    }
}

namespace {
// What another program does to the library's files while the program runs.
struct LibraryChange {
    const char* name;
    std::function<void(const QString& library, const QString& scratch)> make;
    // Said to the user: what happened and what became of what was saved
    // before (none: nothing is said, every dictation is kept).
    const char* keptKey = nullptr;
    bool userRow = false;  // the change inserts a row into the user's own table
    // Of a change that is told: how it is told, and the dictations the
    // library's file holds after the quit.
    const char* lostKey = "store_write_side_files_lost";
    int dictationsAfterTold = 2;
};

// How many times the program's log says `line`.
qsizetype timesLogged(RunningProgram& program, const QString& line) { return program.log().count(line); }

// The program on a library with a note of the user's and a table of the
// user's own, ready to dictate: two dictations, `change`, two more, a quit.
// The files are read afterwards with the sqlite3 tool: integrity, the note,
// the dictations. Unless the change is told, no window speaks of the
// library, every dictation is kept and what the user's own program wrote
// too; when it is, the window says so and what was kept, and the library
// holds the note and the dictations from before the change.
void dictateThroughLibraryChange(const LibraryChange& change)
{
    SCOPED_TRACE(change.name);
    StatusNotifierHost host;
    ASSERT_TRUE(host.isValid());
    ProgramHome home(ProgramHome::Runtime::ownFolder);
    LibrarySeed seed{{}, true};
    seed.notes = {QStringLiteral("A note of the user's")};
    ASSERT_TRUE(seedLibrary(home, seed));
    ASSERT_TRUE(installDefaultWhisperModel(home));
    const QString library = home.storePath();
    ASSERT_TRUE(sqliteRun(library, {QStringLiteral("CREATE TABLE mine (x TEXT)")}));
    QTemporaryDir scratch;
    const QString speech =
        writeSpeechWav(scratch.path(), QStringLiteral("hello there, this is a short dictation test"));
    ASSERT_FALSE(speech.isEmpty());

    RunningProgram program(home, {kAccessible, QStringLiteral("QUILO_LOG_LEVEL=debug")});
    ASSERT_TRUE(program.waitForLog(QStringLiteral("Engine preparation ready"), std::chrono::seconds(120)))
        << program.log().toStdString();
    ASSERT_TRUE(program.waitForLog(kLaunchDone)) << program.log().toStdString();
    ASSERT_TRUE(menuWith(host, uiText("copy_recent")));
    X11TestKeyboard keyboard;
    ASSERT_TRUE(keyboard.isValid());
    const QString saved = QStringLiteral("saveToHistory: saved recording");
    const QString notSaved = QStringLiteral("saveToHistory: failed to save");
    const auto dictateOnce = [&] {
        const qsizetype before = timesLogged(program, saved) + timesLogged(program, notSaved);
        ASSERT_TRUE(dictate(program, keyboard, speech))
            << "ended with " << program.process().exitStatus() << " " << program.process().exitCode();
        ASSERT_TRUE(waitUntil([&] { return timesLogged(program, saved) + timesLogged(program, notSaved) > before; },
                              kDecodeWait))
            << program.log().toStdString();
    };
    dictateOnce();
    dictateOnce();
    ASSERT_EQ(timesLogged(program, saved), 2) << program.log().toStdString();
    ASSERT_GT(QFileInfo(library + QStringLiteral("-wal")).size(), 0) << "saved, not yet in the file";

    change.make(library, scratch.path());
    dictateOnce();
    dictateOnce();
    const QString lostTitle = uiText("store_file_lost_title");
    if (change.keptKey) {
        const QString kept = uiText(change.keptKey);
        const QString spoken = spokenNotice(program, lostTitle, kept);
        EXPECT_TRUE(spoken.contains(uiTextArg(change.lostKey, {library}))) << spoken.toStdString();
        EXPECT_TRUE(spoken.contains(kept)) << spoken.toStdString() << "\n" << program.log().toStdString();
    } else {
        EXPECT_EQ(timesLogged(program, saved), 4) << program.log().toStdString();
        EXPECT_EQ(windowsTitled(program, lostTitle), 0);
        EXPECT_EQ(windowsTitled(program, uiText("store_file_restored_title")), 0);
    }
    program.terminate();
    ASSERT_TRUE(program.waitForExit());
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process().exitCode(), 0) << program.log().toStdString();
    if (!change.keptKey) {
        EXPECT_FALSE(QFileInfo::exists(library + QStringLiteral("-wal"))) << "all in the file";
    }

    EXPECT_EQ(sqliteAnswer(library, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    EXPECT_EQ(sqliteAnswer(library, QStringLiteral("SELECT group_concat(content) FROM note")),
              QStringLiteral("A note of the user's"));
    const QString dictations = sqliteAnswer(library, QStringLiteral("SELECT count(*) FROM recording"));
    if (change.keptKey) {
        EXPECT_EQ(dictations, QString::number(change.dictationsAfterTold)) << "the file as the change left it";
    } else {
        EXPECT_EQ(dictations, QStringLiteral("4"));
    }
    EXPECT_EQ(sqliteAnswer(library, QStringLiteral("SELECT count(*) FROM mine")),
              QString::number(change.userRow ? 1 : 0));
}
}  // namespace

// Changes to the library's files that leave it as it was: a new time on the
// file (touch), the same bytes copied back over it (cp of a copy taken a
// moment before), the same bytes put in place under a new name (the file
// alone, or all three). Nothing is said, and every dictation is kept.
TEST(Shell, ChangesThatLeaveTheLibraryAsItWasKeepEveryDictationUntold)
{
    const LibraryChange changes[] = {
        {"a new time on the file",
         [](const QString& library, const QString&) {
             ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(library).constData(), nullptr, 0), 0);
         }},
        {"the same bytes copied back over the file",
         [](const QString& library, const QString& scratch) {
             const QString copy = scratch + QStringLiteral("/copy.sqlite");
             ASSERT_TRUE(QFile::copy(library, copy));
             writeInPlace(library, bytesAt(copy));
         }},
        {"the same bytes put in place through a temporary name, as sync tools and editors write",
         [](const QString& library, const QString&) {
             ASSERT_TRUE(quilo::test::putAgainThroughTemporaryName(library));
         }},
        {"the three files put in place through temporary names",
         [](const QString& library, const QString&) {
             for (const char* suffix : {"", "-wal", "-shm"})
                 ASSERT_TRUE(quilo::test::putAgainThroughTemporaryName(library + QLatin1String(suffix)));
         }},
    };
    for (const LibraryChange& change : changes) dictateThroughLibraryChange(change);
}

// Another program's own use of SQLite: a checkpoint that empties the log,
// then an insert into a table of the user's own. Whenever the program looks,
// even while the checkpoint is under way, nothing is said and every
// dictation is kept.
TEST(Shell, AnotherProgramsCheckpointThenItsInsertKeepEveryDictationUntold)
{
    dictateThroughLibraryChange(
        {"another program's checkpoint that empties the log, then its insert",
         [](const QString& library, const QString&) {
             ASSERT_TRUE(sqliteRun(library, {QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")}));
             ASSERT_TRUE(sqliteRun(library, {QStringLiteral("INSERT INTO mine VALUES ('the user''s own')")}));
         },
         nullptr, true});
}

// Another program's checkpoint puts the two dictations into the library's
// file; then another version of the library, without them, is written over
// it in place. The checkpoint is no licence for that: the program says so,
// and what became of what it had saved, and writes nothing more into it.
TEST(Shell, AnotherVersionWrittenInPlaceAfterAnotherProgramsCheckpointIsTold)
{
    dictateThroughLibraryChange({"another program's checkpoint, then another version of the library written in place",
                                 [](const QString& library, const QString& scratch) {
                                     const QString other = scratch + QStringLiteral("/other-version.sqlite");
                                     QFile::remove(other);
                                     ASSERT_TRUE(sqliteRun(library, {QStringLiteral("VACUUM INTO '%1'").arg(other)}));
                                     ASSERT_TRUE(sqliteRun(other, {QStringLiteral("DELETE FROM recording")}));
                                     ASSERT_TRUE(
                                         sqliteRun(library, {QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")}));
                                     writeInPlace(library, bytesAt(other));
                                 },
                                 "store_write_lost_since_start", false, "store_write_file_lost", 0});
}

// The library's log removed while the program runs, with or without its
// shared memory: what the program had saved is in the log it still holds
// open, and goes into the file as SQLite would put it there at closing.
// Nothing is said, and every dictation is kept.
TEST(Shell, TheLibrarysLogRemovedKeepsEveryDictationUntold)
{
    const LibraryChange changes[] = {
        {"the log removed",
         [](const QString& library, const QString&) { ASSERT_TRUE(QFile::remove(library + QStringLiteral("-wal"))); }},
        {"the log and the shared memory removed",
         [](const QString& library, const QString&) {
             ASSERT_TRUE(QFile::remove(library + QStringLiteral("-wal")));
             ASSERT_TRUE(QFile::remove(library + QStringLiteral("-shm")));
         }},
    };
    for (const LibraryChange& change : changes) dictateThroughLibraryChange(change);
}

// Another database's shared memory copied over the library's: the program
// says so and saves nothing more, and the library stays as it stood before
// the change, every dictation saved until then readable after the quit.
TEST(Shell, AnotherDatabasesSharedMemoryIsToldAndTheLibraryStaysAsItWas)
{
    dictateThroughLibraryChange({"another database's shared memory copied over the library's",
                                 [](const QString& library, const QString& scratch) {
                                     const QString other = scratch + QStringLiteral("/other.sqlite");
                                     ASSERT_TRUE(makeOtherDatabase(other, true));
                                     writeInPlace(library + QStringLiteral("-shm"),
                                                  bytesAt(other + QStringLiteral("-shm")));
                                 },
                                 "store_write_kept_in_library"});
}
