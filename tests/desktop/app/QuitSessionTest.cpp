// The program quits by a signal while a snippet's expansion is under way, or
// after it: the field ends with the expansion in the trigger's place (or the
// trigger as typed), never with the trigger deleted and nothing pasted, and
// the user's clipboard is there after the program, byte for byte, as xclip
// reads it, with or without a clipboard manager, which waits for nothing of
// the program's.
#include "desktop/text/Strings.h"
#include "platform/x11/X11Support.h"
#include "support/ClipboardTools.h"
#include "support/ShellSupport.h"
#include "support/StatusNotifierHost.h"
#include "support/TestReceiver.h"
#include "support/TestSupport.h"
#include "support/X11TestInput.h"

#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <unistd.h>
#include <utility>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

using namespace quilo;
using namespace quilo::test;
using namespace std::chrono_literals;

namespace {
const QString kLaunchDone = QStringLiteral("LaunchWiring: launch steps done");

// A home of its own whose library holds the snippet "sig".
std::unique_ptr<ProgramHome> homeWithSig()
{
    auto home = std::make_unique<ProgramHome>(ProgramHome::Runtime::ownFolder);
    LibrarySeed seed;
    seed.snippets = {{QStringLiteral("sig"), QStringLiteral("Best regards")}};
    return seedLibrary(*home, seed) ? std::move(home) : nullptr;
}

void typeKeys(const char* keys)
{
    X11TestKeyboard hand;
    for (const QString& key : QString::fromLatin1(keys).split(u' ')) hand.tap(key.toLatin1().constData());
}

// The program's log into a pipe of the test's own, as into a terminal's
// pipeline (a pager, a tee): read as it comes, and left unread once the
// terminal has gone with its reader.
class LogPipe {
public:
    LogPipe()
    {
        if (::pipe2(m_fds, O_CLOEXEC) == 0) ::fcntl(m_fds[0], F_SETFL, O_NONBLOCK);
    }
    ~LogPipe()
    {
        for (const int fd : m_fds)
            if (fd >= 0) ::close(fd);
    }
    LogPipe(const LogPipe&) = delete;
    LogPipe& operator=(const LogPipe&) = delete;
    // Run in the program's process as it starts: its log goes here.
    std::function<void()> childSetup() const
    {
        return [writer = m_fds[1]] { ::dup2(writer, STDERR_FILENO); };
    }
    // Once the program has started: only it writes here.
    void started() { closeEnd(1); }
    QString text()
    {
        char buffer[4096];
        ssize_t n = 0;
        while (m_fds[0] >= 0 && (n = ::read(m_fds[0], buffer, sizeof buffer)) > 0) m_read.append(buffer, n);
        return QString::fromUtf8(m_read);
    }
    void readerGone() { closeEnd(0); }

private:
    void closeEnd(int end)
    {
        if (m_fds[end] >= 0) ::close(std::exchange(m_fds[end], -1));
    }
    int m_fds[2] = {-1, -1};
    QByteArray m_read;
};

// Every type the user's clipboard had, byte for byte, as xclip reads it now.
::testing::AssertionResult holdsUserContent(const QMap<QString, QByteArray>& user)
{
    const auto now = xclipContent();
    for (auto it = user.cbegin(); it != user.cend(); ++it) {
        if (!now.contains(it.key())) return ::testing::AssertionFailure() << it.key().toStdString() << " is gone";
        if (now.value(it.key()) != it.value())
            return ::testing::AssertionFailure() << it.key().toStdString() << " differs: " << now.value(it.key()).size()
                                                 << " bytes for " << it.value().size();
    }
    return ::testing::AssertionSuccess();
}

// A window of the X server found by its WM_CLASS instance, among the root's
// children and theirs (a window manager's frame holds the client's window).
std::optional<Window> windowOfClass(Display* display, const char* instance)
{
    const std::function<std::optional<Window>(Window, int)> search = [&](Window parent,
                                                                         int depth) -> std::optional<Window> {
        Window root = 0, up = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, parent, &root, &up, &children, &count)) return std::nullopt;
        std::optional<Window> found;
        for (unsigned int i = 0; i < count && !found; ++i) {
            XClassHint hint{};
            if (XGetClassHint(display, children[i], &hint)) {
                if (hint.res_name && std::strcmp(hint.res_name, instance) == 0) {
                    XWindowAttributes attributes{};
                    if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
                        found = children[i];
                }
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
            if (!found && depth > 0) found = search(children[i], depth - 1);
        }
        if (children) XFree(children);
        return found;
    };
    return search(DefaultRootWindow(display), 2);
}

// The children of `window`'s one child (the form an Xt dialog lays its
// widgets out in), each with its place in that form.
struct Widget {
    Window window = 0;
    int x = 0, y = 0, width = 0, height = 0;
};
QList<Widget> formWidgets(Display* display, Window window)
{
    Window root = 0, up = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &up, &children, &count) || count != 1) return {};
    const Window form = children[0];
    XFree(children);
    children = nullptr;
    QList<Widget> widgets;
    if (!XQueryTree(display, form, &root, &up, &children, &count)) return {};
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(display, children[i], &a)) widgets.append({children[i], a.x, a.y, a.width, a.height});
    }
    if (children) XFree(children);
    return widgets;
}

// Of the widgets on the form's bottom row, the leftmost or the rightmost.
std::optional<Widget> bottomRow(const QList<Widget>& widgets, bool leftmost)
{
    std::optional<Widget> chosen;
    for (const Widget& w : widgets) {
        if (!chosen || w.y > chosen->y || (w.y == chosen->y && (leftmost ? w.x < chosen->x : w.x > chosen->x)))
            chosen = w;
    }
    return chosen;
}

// The X session manager of X.Org (xsm), run in a folder of its own whose
// session starts nothing but a line that writes down the manager's address.
// Driven as its user drives it: by clicks on its window (XTest).
class Xsm {
public:
    ~Xsm()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool start()
    {
        const QString address = m_dir.filePath(QStringLiteral("address"));
        QFile startup(m_dir.filePath(QStringLiteral(".xsmstartup")));
        if (!startup.open(QIODevice::WriteOnly)) return false;
        startup.write("sh -c 'printf %s \"$SESSION_MANAGER\" > " + QFile::encodeName(address) + ".part && mv "
                      + QFile::encodeName(address) + ".part " + QFile::encodeName(address) + "'\n");
        startup.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.insert(QStringLiteral("ICEAUTHORITY"), iceAuthority());
        env.remove(QStringLiteral("SESSION_MANAGER"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("xsm"), QStringList());
        if (!m_process.waitForStarted(20'000)) return false;
        return waitUntil(
            [&] {
                QFile file(address);
                if (file.open(QIODevice::ReadOnly)) m_address = QString::fromLocal8Bit(file.readAll()).trimmed();
                return !m_address.isEmpty() && mainWindow();
            },
            kProgramWait);
    }
    QString address() const { return m_address; }
    QString iceAuthority() const { return m_dir.filePath(QStringLiteral("ICEauthority")); }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    bool waitForExit()
    {
        return !isRunning() || m_process.waitForFinished(int(std::chrono::milliseconds(kProgramWait).count()));
    }

    // Checkpoint, then the dialog's own Checkpoint: the session is saved and goes on.
    bool checkpoint()
    {
        const auto main = inFront();
        if (!main) return false;
        const auto button = bottomRow(formWidgets(display(), *main), true);
        return button && click(button->window, button->width / 2, button->height / 2) && confirm();
    }
    // Shutdown, With Checkpoint (the menu's first entry), then the dialog's
    // button: the session is saved and ends.
    bool shutdown()
    {
        const auto main = inFront();
        if (!main) return false;
        const auto button = bottomRow(formWidgets(display(), *main), false);
        if (!button) return false;
        const QList<Window> before = rootChildren();
        press(button->window, button->width / 2, button->height / 2);
        // The menu pops up under the button while it is held.
        std::optional<Window> menu;
        waitUntil([&] {
            for (const Window w : rootChildren()) {
                XWindowAttributes a{};
                if (!before.contains(w) && XGetWindowAttributes(display(), w, &a) && a.override_redirect
                    && a.map_state == IsViewable)
                    menu = w;
            }
            return menu.has_value();
        });
        if (!menu) {
            release(button->window, 0, 0);
            return false;
        }
        XWindowAttributes a{};
        XGetWindowAttributes(display(), *menu, &a);
        release(*menu, a.width / 2, a.height / 4);
        return confirm();
    }

private:
    Display* display() { return m_connection->display(); }
    std::optional<Window> mainWindow() { return windowOfClass(display(), "xsm"); }
    // Its main window, in front of the others (the program's own window
    // opens over it), where a click reaches it.
    std::optional<Window> inFront()
    {
        const auto main = mainWindow();
        if (!main) return std::nullopt;
        const bool active = waitUntil([&] {
            if (activeWindow() == *main) return true;
            activateFromTaskbar(*main);
            QTest::qWait(50);
            return false;
        });
        return active ? main : std::nullopt;
    }
    QList<Window> rootChildren()
    {
        Window root = 0, up = 0, *children = nullptr;
        unsigned int count = 0;
        QList<Window> list;
        if (XQueryTree(display(), DefaultRootWindow(display()), &root, &up, &children, &count))
            for (unsigned int i = 0; i < count; ++i) list.append(children[i]);
        if (children) XFree(children);
        return list;
    }
    // The dialog asks for the session's name (its first row's field), which
    // a save needs; the kind of save it offers first is Both, so that the
    // program is asked to save its data and its state (Qt's commitDataRequest
    // and saveStateRequest). Its first button (its bottom row's leftmost)
    // says yes.
    bool confirm()
    {
        std::optional<Window> dialog;
        if (!waitUntil([&] { return (dialog = windowOfClass(display(), "savePopup")).has_value(); }, 20s)) return false;
        waitUntil([&] {
            if (activeWindow() == *dialog) return true;
            activateFromTaskbar(*dialog);
            QTest::qWait(50);
            return false;
        });
        // Laid out once it is shown.
        QList<Widget> widgets;
        waitUntil([&] { return (widgets = formWidgets(display(), *dialog)).size() > 3; });
        QList<int> rows;
        for (const Widget& w : widgets)
            if (!rows.contains(w.y)) rows.append(w.y);
        std::ranges::sort(rows);
        if (rows.size() < 3) return false;
        std::optional<Widget> name;
        for (const Widget& w : widgets)
            if (w.y == rows.first() && (!name || w.x > name->x)) name = w;
        const auto button = bottomRow(widgets, true);
        if (!name || !button) return false;
        click(name->window, name->width / 2, name->height / 2);
        typeKeys("q u i l o");
        return click(button->window, button->width / 2, button->height / 2);
    }
    void moveTo(Window window, int x, int y)
    {
        int rootX = 0, rootY = 0;
        Window child = 0;
        XTranslateCoordinates(display(), window, DefaultRootWindow(display()), x, y, &rootX, &rootY, &child);
        XTestFakeMotionEvent(display(), -1, rootX, rootY, CurrentTime);
    }
    void press(Window window, int x, int y)
    {
        moveTo(window, x, y);
        XTestFakeButtonEvent(display(), 1, True, CurrentTime);
        XSync(display(), False);
    }
    void release(Window window, int x, int y)
    {
        moveTo(window, x, y);
        XTestFakeButtonEvent(display(), 1, False, CurrentTime);
        XSync(display(), False);
    }
    bool click(Window window, int x, int y)
    {
        press(window, x, y);
        QTest::qWait(50);
        release(window, x, y);
        return true;
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_address;
    std::optional<platform::x11::Connection> m_connection = platform::x11::Connection::open();
};
}  // namespace

// The field or the clipboard's owner stops the program (SIGSTOP) at a stage of
// the expansion; the signal to quit comes while it is stopped, and it is let
// go on: at the field's paste key (the trigger deleted, the field's request
// for the text on its way), as its expansion takes the clipboard from the
// user's, once the field has pasted (the user's clipboard not back yet), and
// after the expansion with the user's clipboard back. Without a clipboard
// manager, and with one, which takes the clipboard as the program ends.
TEST(QuitSession, AQuitDuringOrAfterAnExpansionLeavesItInTheFieldAndTheUsersClipboardAfterTheProgram)
{
    enum class Stage { atThePasteKey, clipboardTaken, afterThePaste, afterTheExpansion };
    struct Case {
        const char* name;
        Stage stage;
        int signal;
        bool manager;
        // The log went to a pipe whose reader went with the terminal.
        bool logReaderGone = false;
    } cases[] = {
        {"at the field's paste key, by SIGTERM", Stage::atThePasteKey, SIGTERM, false},
        {"as the expansion took the clipboard, by SIGTERM", Stage::clipboardTaken, SIGTERM, false},
        {"once the field has pasted, by SIGINT", Stage::afterThePaste, SIGINT, false},
        {"after the expansion, by SIGTERM", Stage::afterTheExpansion, SIGTERM, false},
        // The terminal it was started from closed, or the session ends.
        {"at the field's paste key, by SIGHUP", Stage::atThePasteKey, SIGHUP, false},
        {"after the expansion, by SIGHUP", Stage::afterTheExpansion, SIGHUP, false},
        {"at the field's paste key, by SIGHUP, the log's reader gone", Stage::atThePasteKey, SIGHUP, false, true},
        {"at the field's paste key, with a clipboard manager", Stage::atThePasteKey, SIGTERM, true},
        {"once the field has pasted, with a clipboard manager", Stage::afterThePaste, SIGTERM, true},
        {"after the expansion, with a clipboard manager", Stage::afterTheExpansion, SIGTERM, true},
    };
    const QString expanded = QStringLiteral("hi Best regards ");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnClipboardKeepers keepers;
        TestClipboardManager manager;
        if (c.manager) ASSERT_TRUE(manager.start());
        const auto home = homeWithSig();
        ASSERT_TRUE(home);
        LogPipe logPipe;
        RunningProgram program(*home, {}, c.logReaderGone ? logPipe.childSetup() : std::function<void()>());
        logPipe.started();
        const auto log = [&] { return c.logReaderGone ? logPipe.text() : program.log(); };
        ASSERT_TRUE(waitUntil([&] { return log().contains(kLaunchDone) || !program.isRunning(); }, kProgramWait)
                    && log().contains(kLaunchDone))
            << log().toStdString();
        // The user's clipboard: several formats, owned by another program that keeps running.
        TestReceiver owner;
        ASSERT_TRUE(
            owner.start({.windowClass = QStringLiteral("QuiloSampleOwner"), .noPaste = true, .ownSample = true}));
        ASSERT_TRUE(waitUntil([] { return xclipTypes().contains(QStringLiteral("application/x-quilo-sample")); }));
        const QMap<QString, QByteArray> user = xclipContent();
        ASSERT_FALSE(user.value(QStringLiteral("UTF8_STRING")).isEmpty());
        TestReceiver field;
        ASSERT_TRUE(field.start({}));
        ASSERT_TRUE(field.waitActive());
        switch (c.stage) {
        case Stage::atThePasteKey: field.stopOnPaste(program.pid(), 10min); break;
        case Stage::clipboardTaken: owner.stopWhenClipboardTaken(program.pid()); break;
        case Stage::afterThePaste: field.stopAfterPaste(program.pid()); break;
        case Stage::afterTheExpansion: break;
        }
        const auto stopped = [&] { return field.stops() + owner.stops() > 0; };
        // The program forgets what was typed when it notices the field become
        // active, and on a busy machine that notice can come after the first keys.
        bool reached = false;
        for (int attempt = 0; attempt < 5 && !reached; ++attempt) {
            field.send(QStringLiteral("set "));
            ASSERT_TRUE(waitUntil([&] { return field.text().isEmpty(); }));
            typeKeys("h i space s i g space");
            reached = c.stage == Stage::afterTheExpansion
                ? waitUntil([&] { return field.text() == expanded && holdsUserContent(user); }, 10s)
                : waitUntil(stopped, 10s);
        }
        ASSERT_TRUE(reached) << field.text().toStdString() << log().toStdString();
        if (c.logReaderGone) logPipe.readerGone();
        ASSERT_EQ(::kill(pid_t(program.pid()), c.signal), 0);
        ASSERT_EQ(::kill(pid_t(program.pid()), SIGCONT), 0);
        ASSERT_TRUE(program.waitForExit()) << log().toStdString();
        EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.process().exitCode(), 0);
        EXPECT_EQ(field.stillText(), expanded) << log().toStdString();
        // What keeps it may still be starting on a busy machine when the
        // program has ended.
        EXPECT_TRUE(waitUntil([&] { return bool(holdsUserContent(user)); }, 20s)) << log().toStdString();
        EXPECT_TRUE(holdsUserContent(user));
        // The manager was handed all of it, by the keeper.
        if (c.manager) {
            const auto saved = manager.waitSaved();
            ASSERT_TRUE(saved) << log().toStdString();
            for (auto it = user.cbegin(); it != user.cend(); ++it)
                EXPECT_TRUE(saved->contains(it.key())) << it.key().toStdString() << " not saved";
        }
        // Kept only until another program copies.
        ASSERT_TRUE(xclipCopy("copied later"));
        EXPECT_TRUE(waitUntil([&] { return keepers.running().isEmpty(); }, 20s));
    }
}

// The field is busy (stopped) as the snippet's boundary comes, and stays so
// for about 3 s; the quit comes while the program's paste waits for it, by a
// signal or by the tray's Quit. The paste gives up waiting, the user's
// clipboard comes back, and the program ends, handing the clipboard to its
// keeper; only then does the field wake and read its paste keys. It pastes
// the expansion, as it would have without a quit, never the user's clipboard,
// which is there after it.
TEST(QuitSession, AQuitWhileTheFieldIsBusyAtThePasteLeavesItTheExpansionNeverTheUsersClipboard)
{
    enum class Road { signal, tray };
    struct Case {
        const char* name;
        Road road;
        int signal = 0;
    } cases[] = {
        {"by SIGTERM", Road::signal, SIGTERM},
        {"by SIGHUP", Road::signal, SIGHUP},
        {"by the tray's Quit", Road::tray},
    };
    const QString typed = QStringLiteral("hi sig");
    const QString expanded = QStringLiteral("hi Best regards ");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnClipboardKeepers keepers;
        std::optional<StatusNotifierHost> tray;
        if (c.road == Road::tray) {
            tray.emplace();
            ASSERT_TRUE(tray->isValid());
        }
        const auto home = homeWithSig();
        ASSERT_TRUE(home);
        RunningProgram program(*home);
        ASSERT_TRUE(program.waitForLog(kLaunchDone)) << program.log().toStdString();
        std::optional<StatusNotifierHost::MenuNode> quit;
        if (tray) {
            ASSERT_TRUE(waitUntil([&] {
                const auto menu = tray->menu();
                return menu && (quit = menu->item(uiText("quit")));
            })) << program.log().toStdString();
        }
        TestReceiver owner;
        ASSERT_TRUE(
            owner.start({.windowClass = QStringLiteral("QuiloSampleOwner"), .noPaste = true, .ownSample = true}));
        ASSERT_TRUE(waitUntil([] { return xclipTypes().contains(QStringLiteral("application/x-quilo-sample")); }));
        const QMap<QString, QByteArray> user = xclipContent();
        ASSERT_FALSE(user.value(QStringLiteral("UTF8_STRING")).isEmpty());
        const unsigned long userOwner = clipboardOwner();
        TestReceiver field;
        ASSERT_TRUE(field.start({}));
        ASSERT_TRUE(field.waitActive());
        bool reached = false;
        for (int attempt = 0; attempt < 5 && !reached; ++attempt) {
            field.send(QStringLiteral("set "));
            ASSERT_TRUE(waitUntil([&] { return field.text().isEmpty(); }));
            typeKeys("h i space s i g");
            reached = waitUntil([&] { return field.text() == typed; });
        }
        ASSERT_TRUE(reached) << field.text().toStdString() << program.log().toStdString();
        ASSERT_GT(field.pid(), 0);
        ASSERT_EQ(::kill(pid_t(field.pid()), SIGSTOP), 0);
        QElapsedTimer busy;
        busy.start();
        typeKeys("space");
        // The expansion's text takes the clipboard, and its paste keys go out
        // in the same turn of the program's loop, before it hears of the quit.
        const bool offered = waitUntil([&] { return clipboardOwner() != userOwner; });
        if (c.road == Road::tray) {
            ASSERT_TRUE(tray->click(quit->id));
        } else {
            ASSERT_TRUE(program.isRunning()) << program.log().toStdString();
            ASSERT_EQ(::kill(pid_t(program.pid()), c.signal), 0);
        }
        const bool ended = program.waitForExit();
        // Busy for 3 s, and for as long as the program runs.
        const qint64 left = 3000 - busy.elapsed();
        if (left > 0) QTest::qWait(int(left));
        ASSERT_EQ(::kill(pid_t(field.pid()), SIGCONT), 0);
        ASSERT_TRUE(offered) << program.log().toStdString();
        ASSERT_TRUE(ended) << program.log().toStdString();
        EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.process().exitCode(), 0);
        const QString shown = field.stillText();
        EXPECT_EQ(shown.toStdString(), expanded.toStdString())
            << "never the user's clipboard, nor the trigger deleted for nothing\n"
            << program.log().toStdString();
        EXPECT_TRUE(waitUntil([&] { return bool(holdsUserContent(user)); }, 20s)) << program.log().toStdString();
        EXPECT_TRUE(holdsUserContent(user));
        ASSERT_TRUE(xclipCopy("copied later"));
        EXPECT_TRUE(waitUntil([&] { return keepers.running().isEmpty(); }, 20s));
    }
}

// Started with a quit signal ignored (under nohup, or SIGINT for a job in
// the background), the program keeps it ignored and runs on when it comes;
// SIGTERM then quits it the careful way, as every quit.
TEST(QuitSession, ASignalIgnoredAtTheStartStaysIgnoredAndSigtermStillQuits)
{
    for (const int ignored : {SIGHUP, SIGINT}) {
        SCOPED_TRACE(ignored);
        ProgramHome home(ProgramHome::Runtime::ownFolder);
        RunningProgram program(home, {}, [ignored] { ::signal(ignored, SIG_IGN); });
        ASSERT_TRUE(program.waitForLog(kLaunchDone)) << program.log().toStdString();
        ASSERT_GT(program.pid(), 0);
        ASSERT_EQ(::kill(pid_t(program.pid()), ignored), 0);
        QTest::qWait(500);
        // Never a signal to process 0 (this test's own group) for a program gone.
        ASSERT_TRUE(program.isRunning()) << program.log().toStdString();
        ASSERT_EQ(::kill(pid_t(program.pid()), SIGTERM), 0);
        ASSERT_TRUE(program.waitForExit()) << program.log().toStdString();
        EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.process().exitCode(), 0);
        const QString log = program.log();
        // A signal that was let through would be told before SIGTERM.
        EXPECT_FALSE(log.contains(QStringLiteral("main: signal %1 received").arg(ignored))) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("main: signal %1 received").arg(SIGTERM))) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("AppDelegate: terminated cleanly"))) << log.toStdString();
    }
}

// A session manager (xsm) saves the session while it goes on: the program
// saves what it keeps and runs on. Then the session ends (Shutdown, with a
// save): the program quits the careful way, as every quit.
TEST(QuitSession, ASessionsSaveKeepsTheProgramRunningAndItsEndQuitsIt)
{
    Xsm xsm;
    ASSERT_TRUE(xsm.start()) << "xsm did not start its session";
    ProgramHome home(ProgramHome::Runtime::ownFolder);
    RunningProgram program(
        home,
        {QStringLiteral("SESSION_MANAGER=") + xsm.address(), QStringLiteral("ICEAUTHORITY=") + xsm.iceAuthority()});
    ASSERT_TRUE(program.waitForLog(kLaunchDone)) << program.log().toStdString();
    const QString saved = QStringLiteral("main: the session manager saves the session");
    const QString ending = QStringLiteral("main: the session is ending, quitting");
    // The manager asks a client that joins to save its state at once; that
    // save is not the checkpoint's.
    waitUntil([&] { return program.log().contains(saved) || !program.isRunning(); }, 10s);
    for (int save = 1; save <= 2; ++save) {
        SCOPED_TRACE(save);
        const qsizetype before = program.log().count(saved);
        ASSERT_TRUE(xsm.checkpoint());
        EXPECT_TRUE(waitUntil([&] { return program.log().count(saved) > before || !program.isRunning(); }, 30s))
            << program.log().toStdString();
        QTest::qWait(500);
        EXPECT_TRUE(program.isRunning()) << program.log().toStdString();
        EXPECT_FALSE(program.log().contains(ending)) << program.log().toStdString();
    }
    ASSERT_TRUE(program.isRunning());
    ASSERT_TRUE(xsm.shutdown());
    ASSERT_TRUE(program.waitForExit()) << program.log().toStdString();
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process().exitCode(), 0);
    const QString log = program.log();
    EXPECT_TRUE(log.contains(ending)) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("AppDelegate: terminated cleanly"))) << log.toStdString();
    // Its last client gone, the session manager ends.
    EXPECT_TRUE(xsm.waitForExit());
}

// The user's clipboard is a picture larger than one request of the X server
// carries, text and a private format; a snippet's paste puts it back, so that
// the program holds it as it quits. A clipboard manager that takes its time
// over it (it reads only once the test lets it, after the program has gone) is
// handed all of it, the picture among it, and every format is offered after
// the program, the picture with the same pixels: the quit gave the whole
// content to its keeper and waited for no manager.
TEST(QuitSession, AQuitWaitsForNoClipboardManagerAndEveryFormatOutlivesTheProgram)
{
    OwnClipboardKeepers keepers;
    TestClipboardManager manager;
    ASSERT_TRUE(manager.start(TestClipboardManager::Pace::whenReleased));
    const auto home = homeWithSig();
    ASSERT_TRUE(home);
    RunningProgram program(*home);
    ASSERT_TRUE(program.waitForLog(kLaunchDone)) << program.log().toStdString();
    TestReceiver owner;
    ASSERT_TRUE(owner.start(
        {.windowClass = QStringLiteral("QuiloSampleOwner"), .noPaste = true, .ownSample = true, .pictureSide = 320}));
    ASSERT_TRUE(waitUntil([] { return xclipTypes().contains(QStringLiteral("application/x-quilo-sample")); }));
    const QMap<QString, QByteArray> user = xclipContent();
    const QImage picture = QImage::fromData(user.value(QStringLiteral("image/png")), "PNG");
    ASSERT_FALSE(picture.isNull());
    ASSERT_GT(user.value(QStringLiteral("image/png")).size(), 256 * 1024) << "larger than one request";
    TestReceiver field;
    ASSERT_TRUE(field.start({}));
    ASSERT_TRUE(field.waitActive());
    const QString expanded = QStringLiteral("hi Best regards ");
    bool reached = false;
    for (int attempt = 0; attempt < 5 && !reached; ++attempt) {
        field.send(QStringLiteral("set "));
        ASSERT_TRUE(waitUntil([&] { return field.text().isEmpty(); }));
        typeKeys("h i space s i g space");
        reached = waitUntil([&] { return field.text() == expanded && holdsUserContent(user); }, 10s);
    }
    ASSERT_TRUE(reached) << field.text().toStdString() << program.log().toStdString();

    ASSERT_EQ(::kill(pid_t(program.pid()), SIGTERM), 0);
    ASSERT_TRUE(program.waitForExit()) << program.log().toStdString();
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process().exitCode(), 0);
    // Qt's own hand-over at its end waits for the manager, and gives up.
    EXPECT_FALSE(program.log().contains(QStringLiteral("Unable to receive an event from the clipboard manager")))
        << program.log().toStdString();
    EXPECT_TRUE(manager.waitAsked()) << "the keeper hands the manager the content";
    manager.release();
    const auto saved = manager.waitSaved();
    ASSERT_TRUE(saved);
    for (auto it = user.cbegin(); it != user.cend(); ++it)
        EXPECT_TRUE(saved->contains(it.key())) << it.key().toStdString() << " not saved";
    EXPECT_TRUE(waitUntil([&] { return bool(holdsUserContent(user)); }, 20s));
    EXPECT_TRUE(holdsUserContent(user));
    const auto png = xclipRead(QStringLiteral("image/png"));
    EXPECT_TRUE(png) << "xclip read no picture; the manager "
                     << (manager.waitServing(0ms) ? "serves the clipboard" : "does not serve the clipboard");
    if (png) {
        EXPECT_TRUE(QImage::fromData(*png, "PNG") == picture)
            << png->size() << " bytes read for " << user.value(QStringLiteral("image/png")).size();
    }
    ASSERT_TRUE(xclipCopy("copied later"));
    EXPECT_TRUE(waitUntil([&] { return keepers.running().isEmpty(); }, 20s));
}
