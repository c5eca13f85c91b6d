// The program quits by a signal while a snippet's expansion is under way, or
// after it: the field ends with the expansion in the trigger's place (or the
// trigger as typed), never with the trigger deleted and nothing pasted, and
// the user's clipboard is there after the program, byte for byte, as xclip
// reads it.
#include "desktop/text/Strings.h"
#include "support/ClipboardTools.h"
#include "support/ShellSupport.h"
#include "support/TestReceiver.h"
#include "support/TestSupport.h"
#include "support/X11TestInput.h"

#include <csignal>
#include <gtest/gtest.h>
#include <memory>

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
    } cases[] = {
        {"at the field's paste key, by SIGTERM", Stage::atThePasteKey, SIGTERM, false},
        {"as the expansion took the clipboard, by SIGTERM", Stage::clipboardTaken, SIGTERM, false},
        {"once the field has pasted, by SIGINT", Stage::afterThePaste, SIGINT, false},
        {"after the expansion, by SIGTERM", Stage::afterTheExpansion, SIGTERM, false},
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
        RunningProgram program(*home);
        ASSERT_TRUE(program.waitForLog(kLaunchDone)) << program.log().toStdString();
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
        ASSERT_TRUE(reached) << field.text().toStdString() << program.log().toStdString();
        ASSERT_EQ(::kill(pid_t(program.pid()), c.signal), 0);
        ASSERT_EQ(::kill(pid_t(program.pid()), SIGCONT), 0);
        ASSERT_TRUE(program.waitForExit()) << program.log().toStdString();
        EXPECT_EQ(program.process().exitCode(), 0);
        EXPECT_EQ(field.stillText(), expanded) << program.log().toStdString();
        if (c.manager) EXPECT_TRUE(manager.waitServing()) << program.log().toStdString();
        // What keeps it may still be starting on a busy machine when the
        // program has ended.
        EXPECT_TRUE(waitUntil([&] { return bool(holdsUserContent(user)); }, 20s)) << program.log().toStdString();
        EXPECT_TRUE(holdsUserContent(user));
        // The manager keeps CLIPBOARD; nothing of the program's stays for it.
        if (c.manager) EXPECT_TRUE(keepers.running().isEmpty());
        // Kept only until another program copies.
        ASSERT_TRUE(xclipCopy("copied later"));
        EXPECT_TRUE(waitUntil([&] { return keepers.running().isEmpty(); }, 20s));
    }
}
