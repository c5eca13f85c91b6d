// What the clipboard put back after a paste outlives the program that put it
// back: a process of its own (build/bin/quilo-desktop --keep-clipboard) serves
// it, CLIPBOARD and PRIMARY, byte for byte, until other programs take them,
// as xclip reads them; with a clipboard manager running, CLIPBOARD is left to
// the manager.
#include "platform/clipboard/X11Clipboard.h"
#include "platform/clipboard/X11ClipboardKeeper.h"
#include "support/ClipboardTools.h"
#include "support/OwnProcesses.h"
#include "support/TestSupport.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QWindow>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/prctl.h>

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
        bool copiedSince;  // this program copied again after the restore
    } cases[] = {
        {"no clipboard manager", false, false},
        {"a clipboard manager running", true, false},
        {"copied again since", false, true},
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
        // PRIMARY is no clipboard manager's: kept in every case. A busy
        // machine starts the keeper slowly: the program stops waiting for its
        // answer after a while, and it takes the selections later.
        EXPECT_EQ(keepers.running().size(), 1);
        EXPECT_TRUE(test::waitUntil([] { return !QGuiApplication::clipboard()->ownsSelection(); }, 60s))
            << "the keeper took PRIMARY";
        EXPECT_EQ(test::xclipRead(QStringLiteral("UTF8_STRING"), 10s, QStringLiteral("primary")),
                  std::optional(QByteArrayLiteral("selected words")));
        if (!c.manager && !c.copiedSince) {
            EXPECT_TRUE(test::waitUntil([] { return !QGuiApplication::clipboard()->ownsClipboard(); }, 60s))
                << "the keeper holds it";
            for (const auto& [type, data] : clipboardTypes) {
                SCOPED_TRACE(type.toStdString());
                const auto read = test::xclipRead(type);
                ASSERT_TRUE(read);
                EXPECT_TRUE(*read == data) << read->size() << " bytes for " << data.size();
            }
        } else {
            EXPECT_TRUE(QGuiApplication::clipboard()->ownsClipboard()) << "left to the manager, or the newer copy";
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
    const QList<platform::KeptSelection> kept = {
        {QStringLiteral("CLIPBOARD"), snapshotOf({{QStringLiteral("UTF8_STRING"), QByteArrayLiteral("kept anyway")}})}};
    EXPECT_FALSE(platform::startClipboardKeeper(program, kept, 0ms)) << "no answer can come that soon";
    EXPECT_TRUE(test::waitUntil(
        [] {
            return test::xclipRead(QStringLiteral("UTF8_STRING")) == std::optional(QByteArrayLiteral("kept anyway"));
        },
        30s));
    ASSERT_TRUE(test::xclipCopy("copied by another program"));
    EXPECT_TRUE(test::waitUntil([&] { return keepers.running().isEmpty(); }, 20s));
}
