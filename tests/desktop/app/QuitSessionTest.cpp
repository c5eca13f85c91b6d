// The program quits by a signal while a snippet's expansion is under way, or
// after it: the field ends with the expansion in the trigger's place (or the
// trigger as typed), never with the trigger deleted and nothing pasted, and
// the user's clipboard is there after the program, byte for byte, as xclip
// reads it, with or without a clipboard manager, which waits for nothing of
// the program's.
#include "desktop/text/Strings.h"
#include "support/ClipboardTools.h"
#include "support/ShellSupport.h"
#include "support/TestReceiver.h"
#include "support/TestSupport.h"
#include "support/X11TestInput.h"

#include <QImage>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>
#include <utility>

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
