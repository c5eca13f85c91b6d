// What the clipboard put back after a paste outlives the program that put it
// back: a process of its own (build/bin/quilo-desktop --keep-clipboard) serves
// it, CLIPBOARD and PRIMARY, byte for byte, until other programs take them,
// as xclip reads them; a clipboard manager running is handed CLIPBOARD's
// content by that process. It takes only what is still the program's, and it
// lives apart from whoever started it and from the desktop's buses.
#include "platform/clipboard/X11Clipboard.h"
#include "platform/clipboard/X11ClipboardKeeper.h"
#include "platform/x11/X11Support.h"
#include "support/ClipboardTools.h"
#include "support/OwnProcesses.h"
#include "support/ScreenReader.h"
#include "support/TestSupport.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWindow>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace quilo;
using namespace std::chrono_literals;

namespace {

platform::ClipboardSnapshot snapshotOf(const QList<std::pair<QString, QByteArray>>& types)
{
    platform::ClipboardSnapshot snapshot;
    platform::ClipboardSnapshot::Item item;
    for (const auto& [type, data] : types) item.representations.append({type, data});
    snapshot.items.append(item);
    return snapshot;
}

// Qt takes a selection with the time of the last event this process saw, and
// the server refuses a time before the selection's last change: the last
// case's xclip may have taken it since. A property written on a window of
// this process brings an event with the server's time; then `take` is tried
// again.
bool withTheServersTime(const std::function<bool()>& take)
{
    if (take()) return true;
    QWindow window;
    window.create();
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const Atom atom = XInternAtom(display, "QUILO_TEST_NOW", False);
    const bool taken = test::waitUntil([&] {
        XChangeProperty(display, Window(window.winId()), atom, XA_STRING, 8, PropModeReplace, nullptr, 0);
        XSync(display, False);
        QCoreApplication::processEvents();
        return take();
    });
    XCloseDisplay(display);
    return taken;
}

// A keeper this test did not start, as another session or the user's own
// desktop runs one beside the suite: the same program with the same argument,
// not among the test's processes. It waits for its content (its standard
// input stays open) and holds no selection. Ended here, with the processes it
// was started with.
class KeeperElsewhere {
public:
    KeeperElsewhere()
    {
        // Started detached, and not adopted by this process on the way.
        int adopting = 0;
        ::prctl(PR_GET_CHILD_SUBREAPER, &adopting);
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        QProcess::startDetached(
            QStringLiteral("sh"),
            {QStringLiteral("-c"), QStringLiteral("sleep 600 | \"$0\" %1").arg(platform::kKeeperArgument),
             QCoreApplication::applicationDirPath() + QStringLiteral("/quilo-desktop")},
            QString(), &m_shell);
        ::prctl(PR_SET_CHILD_SUBREAPER, adopting);
        test::waitUntil([&] { return pid() > 0; });
    }
    ~KeeperElsewhere()
    {
        for (const qint64 each : test::descendantsOf(m_shell)) ::kill(pid_t(each), SIGKILL);
        if (m_shell > 0) ::kill(pid_t(m_shell), SIGKILL);
    }
    KeeperElsewhere(const KeeperElsewhere&) = delete;
    KeeperElsewhere& operator=(const KeeperElsewhere&) = delete;

    // The keeper's number while it runs; 0 once it is gone.
    qint64 pid() const
    {
        for (const qint64 each : test::descendantsOf(m_shell)) {
            const QStringList words = test::commandLine(each);
            const auto status = test::processStatus(each);
            if (words.size() == 2 && words.at(1) == QLatin1String(platform::kKeeperArgument) && status
                && status->state != 'Z')
                return each;
        }
        return 0;
    }
    bool amongTheTestsProcesses() const
    {
        const QList<qint64> own = test::descendantsOf(QCoreApplication::applicationPid());
        return own.contains(m_shell) || own.contains(pid());
    }

private:
    qint64 m_shell = 0;
};

}  // namespace

namespace {

// A selection owner on a connection of its own, as the program is to the
// keeper: a window that takes CLIPBOARD at the server's time, and may go.
class ProgramStandIn {
public:
    ProgramStandIn() : m_display(XOpenDisplay(nullptr))
    {
        if (!m_display) return;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(m_display, m_window, PropertyChangeMask);
    }
    ~ProgramStandIn()
    {
        if (m_display) XCloseDisplay(m_display);
    }
    // Takes CLIPBOARD; true when it holds it.
    bool take()
    {
        if (!m_display) return false;
        const Atom property = XInternAtom(m_display, "QUILO_TEST_NOW", False);
        XChangeProperty(m_display, m_window, property, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XEvent event;
        XWindowEvent(m_display, m_window, PropertyChangeMask, &event);
        m_since = event.xproperty.time;
        const Atom clipboard = XInternAtom(m_display, "CLIPBOARD", False);
        XSetSelectionOwner(m_display, clipboard, m_window, m_since);
        return XGetSelectionOwner(m_display, clipboard) == m_window;
    }
    // Its window goes, as the program's windows go with it.
    void leave()
    {
        XDestroyWindow(m_display, m_window);
        XSync(m_display, False);
    }
    platform::KeptSelection claim(const QByteArray& text) const
    {
        return {QStringLiteral("CLIPBOARD"), snapshotOf({{QStringLiteral("UTF8_STRING"), text}}), quint64(m_window),
                quint32(m_since)};
    }

private:
    Display* m_display = nullptr;
    Window m_window = None;
    Time m_since = CurrentTime;
};

Window clipboardOwner()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) return None;
    const Window owner = XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False));
    XCloseDisplay(display);
    return owner;
}

// A client of its own that asks for CLIPBOARD as a field pastes: a window,
// a request dated as it likes, the answer read from the property.
class Requestor {
public:
    Requestor() : m_connection(platform::x11::Connection::open())
    {
        if (!m_connection) return;
        m_window = XCreateSimpleWindow(display(), DefaultRootWindow(display()), 0, 0, 1, 1, 0, 0, 0);
        XSync(display(), False);
    }
    // The client's resource bits, as the program names the field it pastes into.
    quint64 client() const { return quint64(m_window) & m_connection->clientMask(); }
    // The text the owner answers with; nothing when it refuses.
    std::optional<QByteArray> paste(Time time = CurrentTime)
    {
        const Atom property = platform::x11::atom(display(), "QUILO_TEST_PASTE");
        XConvertSelection(display(), platform::x11::atom(display(), "CLIPBOARD"),
                          platform::x11::atom(display(), "UTF8_STRING"), property, m_window, time);
        XFlush(display());
        XEvent event;
        const bool answered = test::waitUntil(
            [&] { return XCheckTypedWindowEvent(display(), m_window, SelectionNotify, &event) == True; }, 10s);
        if (!answered || event.xselection.property == None) return std::nullopt;
        const auto value = platform::x11::readProperty(display(), m_window, property, true);
        return value ? std::optional(value->data) : std::nullopt;
    }

private:
    Display* display() const { return m_connection->display(); }
    std::optional<platform::x11::Connection> m_connection;
    Window m_window = None;
};

}  // namespace

// Between requests the keeper waits on its connection. A requestor's
// deletion that a flush or a reply has already brought into Xlib's queue
// never makes the socket readable again: the wait sees it there, or the
// requestor waiting for the next piece of a large target waits on (a
// clipboard manager gives up on it).
TEST(X11ClipboardKeeperSession, AnEventAlreadyReadFromTheServerEndsTheKeepersWait)
{
    ASSERT_TRUE(test::inTestSession()) << "run under scripts/with-test-session";
    auto connection = platform::x11::Connection::open();
    ASSERT_TRUE(connection);
    Display* display = connection->display();
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, window, PropertyChangeMask);
    XChangeProperty(display, window, platform::x11::atom(display, "QUILO_PIECE"), XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>("x"), 1);
    // The notice of the change comes before the reply, and waits in the queue.
    XSync(display, False);
    ASSERT_GT(XQLength(display), 0);
    ASSERT_TRUE(platform::x11::waitReadable(display, 10s));
    EXPECT_TRUE(platform::x11::waitReadable(display, -1ms)) << "without a time limit";
}

// Beside it, a keeper of another session runs: the test neither counts nor
// stops it.
TEST(X11ClipboardKeeperSession, WhatWasPutBackIsServedAfterTheProgramUntilOthersTakeIt)
{
    ASSERT_TRUE(test::inTestSession()) << "run under scripts/with-test-session";
    const QByteArray binary("\x00\x01\x02 binary\xff", 12);
    const QList<std::pair<QString, QByteArray>> clipboardTypes = {
        {QStringLiteral("UTF8_STRING"), QStringLiteral("the user's own text ✓").toUtf8()},
        {QStringLiteral("application/x-quilo-sample"), binary},
        {QStringLiteral("image/png"), QByteArray(300'000, '\x7f')},
    };
    const QList<std::pair<QString, QByteArray>> primaryTypes = {
        {QStringLiteral("UTF8_STRING"), QByteArrayLiteral("selected words")},
    };
    struct Case {
        const char* name;
        bool manager;
        bool copiedSince;  // the user copied in this program after the restore
    } cases[] = {
        {"no clipboard manager", false, false},
        {"a clipboard manager running", true, false},
        {"copied again in the program since", false, true},
    };
    const KeeperElsewhere elsewhere;
    const qint64 otherKeeper = elsewhere.pid();
    ASSERT_GT(otherKeeper, 0);
    ASSERT_FALSE(elsewhere.amongTheTestsProcesses());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::OwnClipboardKeepers keepers;
        test::TestClipboardManager manager;
        if (c.manager) ASSERT_TRUE(manager.start());
        platform::X11Clipboard clipboard;
        clipboard.setKeeperProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/quilo-desktop"));
        ASSERT_TRUE(withTheServersTime([&] { return clipboard.restore(snapshotOf(clipboardTypes)); }));
        ASSERT_TRUE(withTheServersTime([&] { return clipboard.restorePrimary(snapshotOf(primaryTypes)); }));
        if (c.copiedSince) {
            ASSERT_TRUE(withTheServersTime([] {
                QGuiApplication::clipboard()->setText(QStringLiteral("copied here"), QClipboard::Clipboard);
                return QGuiApplication::clipboard()->ownsClipboard();
            }));
        }
        clipboard.keepAfterExit();
        EXPECT_EQ(keepers.running().size(), 1);
        // A busy machine starts the keeper slowly: the program stops waiting
        // for its answer after a while, and it takes the selections later.
        EXPECT_TRUE(test::waitUntil(
            [] {
                return !QGuiApplication::clipboard()->ownsClipboard() && !QGuiApplication::clipboard()->ownsSelection();
            },
            60s))
            << "the keeper holds both, and Qt knows";
        EXPECT_EQ(test::xclipRead(QStringLiteral("UTF8_STRING"), 10s, QStringLiteral("primary")),
                  std::optional(QByteArrayLiteral("selected words")));
        if (c.copiedSince) {
            EXPECT_EQ(test::xclipRead(QStringLiteral("UTF8_STRING")), std::optional(QByteArrayLiteral("copied here")));
        } else {
            for (const auto& [type, data] : clipboardTypes) {
                SCOPED_TRACE(type.toStdString());
                const auto read = test::xclipRead(type);
                ASSERT_TRUE(read);
                EXPECT_TRUE(*read == data) << read->size() << " bytes for " << data.size();
            }
        }
        // The manager is handed every target, the picture in pieces among them.
        if (c.manager) {
            const auto saved = manager.waitSaved();
            ASSERT_TRUE(saved);
            for (const auto& [type, data] : clipboardTypes) EXPECT_TRUE(saved->contains(type)) << type.toStdString();
        }
        // It ends once others hold what it held.
        ASSERT_TRUE(test::xclipCopy("copied by another program"));
        QProcess primary;
        primary.start(
            QStringLiteral("xclip"),
            {QStringLiteral("-selection"), QStringLiteral("primary"), QStringLiteral("-loops"), QStringLiteral("1")});
        ASSERT_TRUE(primary.waitForStarted());
        primary.write("selected elsewhere");
        primary.closeWriteChannel();
        EXPECT_TRUE(test::waitUntil([&] { return keepers.running().isEmpty(); }, 20s));
        primary.kill();
        primary.waitForFinished();
        keepers.stop();
        EXPECT_EQ(elsewhere.pid(), otherKeeper) << "the other session's keeper is left alone";
    }
}

// A program that stops waiting before the keeper says it holds the content
// (a busy machine starts it slowly) has closed its end of the answer: the
// keeper serves the content all the same, and still ends once another
// program copies.
TEST(X11ClipboardKeeperSession, AKeeperTheProgramStoppedWaitingForServesTheContentAllTheSame)
{
    ASSERT_TRUE(test::inTestSession()) << "run under scripts/with-test-session";
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/quilo-desktop");
    test::OwnClipboardKeepers keepers;
    ProgramStandIn stand;
    ASSERT_TRUE(stand.take());
    EXPECT_FALSE(platform::startClipboardKeeper(program, {stand.claim("kept anyway")}, 0ms))
        << "no answer can come that soon";
    EXPECT_TRUE(test::waitUntil(
        [] {
            // The stand-in answers nobody: a read that reaches it before the keeper took over ends soon.
            return test::xclipRead(QStringLiteral("UTF8_STRING"), 2s)
                == std::optional(QByteArrayLiteral("kept anyway"));
        },
        30s));
    ASSERT_TRUE(test::xclipCopy("copied by another program"));
    EXPECT_TRUE(test::waitUntil([&] { return keepers.running().isEmpty(); }, 20s));
}

// The program ends while a paste it sent is still on its way: the field the
// paste keys went to had not asked for the text when the user's content came
// back. The keeper answers that field's paste with the pasted text, however
// the field dates it, as the program would have; anyone else, and the
// field's own pastes after it, get the user's content. Once the bound the
// program handed over has run out, the field too gets the user's content, as
// it would from the program.
TEST(X11ClipboardKeeperSession, APasteStillOnItsWayGetsItsTextFromTheKeeperAndNobodyElseDoes)
{
    ASSERT_TRUE(test::inTestSession()) << "run under scripts/with-test-session";
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/quilo-desktop");
    const QByteArray user("the user's text");
    const QByteArray pasted("Best regards ");
    struct Case {
        const char* name;
        std::chrono::milliseconds answerFor;
        bool boundRunsOut;
    } cases[] = {{"within the bound", 60s, false}, {"once the bound has run out", 300ms, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::OwnClipboardKeepers keepers;
        ProgramStandIn stand;
        ASSERT_TRUE(stand.take());
        Requestor field, other;
        platform::KeptSelection kept = stand.claim(user);
        kept.pending = platform::PendingPaste{
            QString::fromUtf8(pasted), field.client(), true, kept.since, kept.since + 1, 0, 0, c.answerFor};
        ASSERT_TRUE(platform::startClipboardKeeper(program, {kept}, 20s));
        EXPECT_EQ(other.paste(), std::optional(user)) << "another client";
        if (c.boundRunsOut) {
            QTest::qWait(int(c.answerFor.count()) + 700);
            EXPECT_EQ(field.paste(), std::optional(user));
        } else {
            EXPECT_EQ(field.paste(), std::optional(pasted)) << "the field the paste keys went to";
            EXPECT_EQ(field.paste(), std::optional(user)) << "the field's next paste is its own";
        }
        ASSERT_TRUE(test::xclipCopy("copied by another program"));
        EXPECT_TRUE(test::waitUntil([&] { return keepers.running().isEmpty(); }, 20s));
    }
}

// The content is in the keeper's hands before it starts: a keeper that never
// reads it (a stand-in that only sleeps) holds the program's end no longer
// than the bound it gives the keeper, however large the content (a picture of
// 24 MB): the call returns while the stand-in still sleeps.
TEST(X11ClipboardKeeperSession, AKeeperThatReadsNothingHoldsTheHandOverNoLongerThanItsBound)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString standIn = dir.filePath(QStringLiteral("keeper"));
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    {
        QFile script(standIn);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho $$ > '" + QFile::encodeName(pidFile) + ".part'\nmv '" + QFile::encodeName(pidFile)
                     + ".part' '" + QFile::encodeName(pidFile) + "'\nexec sleep 60\n");
        script.close();
        ASSERT_TRUE(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    const QByteArray picture(24 << 20, 'p');
    const platform::KeptSelection kept{QStringLiteral("CLIPBOARD"),
                                       snapshotOf({{QStringLiteral("image/png"), picture}}), 1, 0};
    EXPECT_FALSE(platform::startClipboardKeeper(standIn, {kept}, 500ms)) << "the stand-in never answers";
    qint64 standInPid = 0;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            QFile file(pidFile);
            if (file.open(QIODevice::ReadOnly)) standInPid = file.readAll().trimmed().toLongLong();
            return standInPid > 0;
        },
        30s));
    const auto status = test::processStatus(standInPid);
    EXPECT_TRUE(status && status->state != 'Z') << "the hand-over waited until the stand-in ended";
    ::kill(pid_t(standInPid), SIGKILL);
    ::waitpid(pid_t(standInPid), nullptr, 0);
}

// The program's claim on the clipboard, handed to the keeper, against what
// another program may have done meanwhile (the keeper may start seconds after
// the program looked): still the program's, or gone with it while nobody
// copied, it is kept; a copy made since by another program, still served or
// already gone with its program, is never replaced, and the keeper ends.
TEST(X11ClipboardKeeperSession, TheKeeperTakesOnlyWhatIsStillTheProgramsNeverANewerCopy)
{
    ASSERT_TRUE(test::inTestSession()) << "run under scripts/with-test-session";
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/quilo-desktop");
    enum class Since { nothing, programGone, copiedElsewhere, copiedElsewhereAndGone };
    struct Case {
        const char* name;
        Since since;
        bool kept;
        std::optional<QByteArray> after;  // what CLIPBOARD holds after the keeper started
    } cases[] = {
        {"the program still holds it", Since::nothing, true, QByteArrayLiteral("the user's text")},
        {"the program has gone and nobody copied since", Since::programGone, true,
         QByteArrayLiteral("the user's text")},
        {"another program copied since and holds it", Since::copiedElsewhere, false,
         QByteArrayLiteral("copied elsewhere")},
        {"another program copied since and has gone", Since::copiedElsewhereAndGone, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::OwnClipboardKeepers keepers;
        ProgramStandIn stand;
        ASSERT_TRUE(stand.take());
        switch (c.since) {
        case Since::nothing: break;
        case Since::programGone: stand.leave(); break;
        case Since::copiedElsewhere: ASSERT_TRUE(test::xclipCopy("copied elsewhere")); break;
        case Since::copiedElsewhereAndGone: {
            stand.leave();
            // A time of its own: one the same millisecond as the program's could be either's.
            QThread::msleep(5);
            ProgramStandIn other;
            ASSERT_TRUE(other.take());
            other.leave();
            ASSERT_EQ(clipboardOwner(), Window(None));
            break;
        }
        }
        EXPECT_EQ(platform::startClipboardKeeper(program, {stand.claim("the user's text")}, 20s), c.kept);
        EXPECT_EQ(test::xclipRead(QStringLiteral("UTF8_STRING"), 3s), c.after);
        if (!c.kept) {
            EXPECT_TRUE(test::waitUntil([&] { return keepers.running().isEmpty(); }, 20s));
        }
        ASSERT_TRUE(test::xclipCopy("the next copy"));
        EXPECT_TRUE(test::waitUntil([&] { return keepers.running().isEmpty(); }, 20s));
    }
}

namespace {

// The bus names that the process `pid` holds on `bus`.
QStringList namesOfProcess(const QDBusConnection& bus, qint64 pid)
{
    QStringList names;
    const auto listed = bus.call(
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames")));
    if (listed.arguments().isEmpty()) return names;
    for (const QString& name : listed.arguments().first().toStringList()) {
        if (!name.startsWith(u':')) continue;
        auto ask = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
        ask.setArguments({name});
        const auto owner = bus.call(ask);
        if (!owner.arguments().isEmpty() && qint64(owner.arguments().first().toUInt()) == pid) names << name;
    }
    return names;
}

// Where a link of the process table leads, as it says it.
QString linkTarget(const QString& path)
{
    char target[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
    return n < 0 ? QString() : QFile::decodeName(QByteArray(target, n));
}

}  // namespace

// The keeper as its launcher and the desktop find it: started from a folder
// of the launcher's, with a descriptor of the launcher's left open, under a
// session manager, on a desktop where a screen reader runs (Qt's bridge on).
// It holds "/" as its folder, /dev/null as its standard streams, no other
// descriptor than its X connection (a launcher reading that pipe to its end
// is not held up), has no session manager in its environment (the rest of it
// kept), and is on neither the session's bus nor the accessibility bus: a
// screen reader's questions to whatever it shows there leave it serving.
TEST(X11ClipboardKeeperSession, TheKeeperHoldsNothingOfItsLauncherAndStaysOffTheDesktopsBuses)
{
    ASSERT_TRUE(test::inTestSession()) << "run under scripts/with-test-session";
    QTemporaryDir launcherFolder;
    const QString folderBefore = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(launcherFolder.path()));
    qputenv("SESSION_MANAGER", "local/quilo-test:@/tmp/.ICE-unix/1,unix/quilo-test:/tmp/.ICE-unix/1");
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    int launcherPipe[2] = {-1, -1};
    ASSERT_EQ(::pipe(launcherPipe), 0);  // left open to whatever this process starts

    test::OwnClipboardKeepers own;
    platform::X11Clipboard clipboard;
    clipboard.setKeeperProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/quilo-desktop"));
    ASSERT_TRUE(withTheServersTime([&] {
        return clipboard.restore(snapshotOf({{QStringLiteral("UTF8_STRING"), QByteArrayLiteral("kept apart")}}));
    }));
    clipboard.keepAfterExit();
    ::close(launcherPipe[1]);
    QDir::setCurrent(folderBefore);
    qunsetenv("SESSION_MANAGER");
    qunsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
    const QList<qint64> keepers = own.running();
    ASSERT_EQ(keepers.size(), 1);
    const qint64 keeper = keepers.first();
    const QString proc = QStringLiteral("/proc/%1").arg(keeper);
    const auto serves = [] {
        return test::xclipRead(QStringLiteral("UTF8_STRING")) == std::optional(QByteArrayLiteral("kept apart"));
    };
    ASSERT_TRUE(serves());

    // The launcher reads its pipe to the end: nobody else holds it open.
    pollfd end{launcherPipe[0], POLLIN, 0};
    EXPECT_EQ(::poll(&end, 1, 10'000), 1);
    char byte = 0;
    EXPECT_EQ(::read(launcherPipe[0], &byte, 1), 0) << "the pipe's end";
    ::close(launcherPipe[0]);

    EXPECT_EQ(linkTarget(proc + QStringLiteral("/cwd")), QStringLiteral("/"));
    QStringList others;
    for (const QString& fd : QDir(proc + QStringLiteral("/fd")).entryList(QDir::Files | QDir::System)) {
        const QString target = linkTarget(proc + QStringLiteral("/fd/") + fd);
        if (fd.toInt() <= 2)
            EXPECT_EQ(target, QStringLiteral("/dev/null")) << "descriptor " << fd.toStdString();
        else
            others << target;
    }
    EXPECT_EQ(others.size(), 1) << others.join(u' ').toStdString();
    if (!others.isEmpty())
        EXPECT_TRUE(others.first().startsWith(QStringLiteral("socket:")))
            << "its X connection: " << others.first().toStdString();
    QFile environment(proc + QStringLiteral("/environ"));
    ASSERT_TRUE(environment.open(QIODevice::ReadOnly));
    const QList<QByteArray> variables = environment.readAll().split('\0');
    EXPECT_FALSE(std::ranges::any_of(variables, [](const QByteArray& v) { return v.startsWith("SESSION_MANAGER="); }));
    EXPECT_TRUE(variables.contains("DISPLAY=" + qgetenv("DISPLAY")));
    EXPECT_TRUE(variables.contains("QUILO_SESSION_ROOT=" + qgetenv("QUILO_SESSION_ROOT")));

    // A toolkit would join the buses as it settles in: it is given the time.
    const auto bus = test::accessibilityBus(10s);
    ASSERT_TRUE(bus);
    QStringList onBuses;
    test::waitUntil(
        [&] {
            onBuses = namesOfProcess(*bus, keeper) + namesOfProcess(QDBusConnection::sessionBus(), keeper);
            return !onBuses.isEmpty();
        },
        3s);
    EXPECT_TRUE(onBuses.isEmpty()) << onBuses.join(u' ').toStdString();
    // Whatever it shows there, a screen reader asks it for everything.
    for (const QString& name : namesOfProcess(*bus, keeper)) {
        auto all =
            QDBusMessage::createMethodCall(name, QStringLiteral("/org/a11y/atspi/accessible/root"),
                                           QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
        all.setArguments({QStringLiteral("org.a11y.atspi.Accessible")});
        bus->call(all, QDBus::Block, 5000);
    }
    EXPECT_EQ(::kill(pid_t(keeper), 0), 0) << "the keeper is still there";
    EXPECT_TRUE(serves());
    ASSERT_TRUE(test::xclipCopy("copied by another program"));
    EXPECT_TRUE(test::waitUntil([&] { return own.running().isEmpty(); }, 20s));
}
