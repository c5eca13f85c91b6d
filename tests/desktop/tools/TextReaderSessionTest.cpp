// Reading the selection of a receiving application in its own process,
// through each of the three paths.
#include "core/Log.h"
#include "desktop/pipeline/ClipboardService.h"
#include "desktop/tools/TextReader.h"
#include "platform/clipboard/X11Clipboard.h"
#include "platform/keys/X11KeyInjector.h"
#include "platform/selection/LinuxSelectedTextSource.h"
#include "platform/workspace/X11FrontmostApplicationProvider.h"
#include "support/ClipboardTools.h"
#include "support/TestReceiver.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace quilo;
using namespace std::chrono_literals;

namespace {

class TextReaderSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::inTestSession()) << "run under scripts/with-test-session";
        // The receiving applications are other processes: on a loaded machine
        // they may answer the copy keys later than a user's would.
        reader.setCopyWait(3s);
        clipboard->restore({{{{{QStringLiteral("UTF8_STRING"), QByteArray("the user's clipboard")},
                               {QStringLiteral("application/x-quilo-mark"), QByteArray("\x01\x02", 2)}}}}});
    }

    // A field holding "alpha beta gamma" with "beta" selected.
    void startField(test::TestReceiver& field, bool accessible, bool password = false)
    {
        ASSERT_TRUE(field.start({.password = password, .accessible = accessible}));
        ASSERT_TRUE(field.waitActive());
        field.send(QStringLiteral("set alpha beta gamma"));
        field.send(QStringLiteral("select 6 4"));
        // Answered after the commands before it: the text is set and selected.
        ASSERT_EQ(field.text(10s).toStdString(), "alpha beta gamma");
    }
    // Until the primary selection holds `text`, as xclip reads it.
    static bool primaryHolds(const QByteArray& text)
    {
        return test::waitUntil(
            [&] { return test::xclipRead(QStringLiteral("UTF8_STRING"), 2s, QStringLiteral("primary")) == text; });
    }

    // Read back by xclip, not by the program's own snapshot code.
    void expectClipboardUntouched()
    {
        EXPECT_EQ(test::xclipRead(QStringLiteral("application/x-quilo-mark")),
                  std::optional<QByteArray>(QByteArray("\x01\x02", 2)));
        EXPECT_EQ(test::xclipRead(QStringLiteral("UTF8_STRING")),
                  std::optional<QByteArray>(QByteArray("the user's clipboard")));
    }

    std::shared_ptr<platform::X11Clipboard> clipboard = std::make_shared<platform::X11Clipboard>();
    ClipboardService service{clipboard, std::make_shared<platform::X11KeyInjector>(),
                             std::make_shared<platform::X11FrontmostApplicationProvider>()};
    TextReader reader{std::make_shared<platform::LinuxSelectedTextSource>(), service};
};

}  // namespace

TEST_F(TextReaderSession, ReadsTheSelectionThroughTheAccessibilityBus)
{
    test::TestReceiver field;
    startField(field, true);
    LogCapture logs;
    std::optional<QString> text;
    // The application registers on the accessibility bus shortly after it starts.
    ASSERT_TRUE(test::waitUntil([&] { return (text = test::runTask(reader.readViaAccessibility())).has_value(); }, 15s))
        << logs.messages(LogCategory::text).join(u'\n').toStdString();
    EXPECT_EQ(*text, QStringLiteral("beta"));
    EXPECT_EQ(test::runTask(reader.readSelectedText()), std::optional<QString>(QStringLiteral("beta")));
    EXPECT_TRUE(logs.contains(QStringLiteral("TextReader: read via AX API")));
    expectClipboardUntouched();
}

TEST_F(TextReaderSession, ReadsThePrimarySelectionOfTheActiveWindow)
{
    test::TestReceiver field;
    startField(field, false);
    field.send(QStringLiteral("primary beta"));
    ASSERT_TRUE(primaryHolds("beta"));
    LogCapture logs;
    EXPECT_EQ(test::runTask(reader.readSelectedText()), std::optional<QString>(QStringLiteral("beta")));
    EXPECT_TRUE(logs.contains(QStringLiteral("TextReader: read via PRIMARY selection")));
    expectClipboardUntouched();
}

TEST_F(TextReaderSession, DeselectedTextIsNotReadBackFromPrimary)
{
    test::TestReceiver field;
    startField(field, true);
    field.send(QStringLiteral("primary beta"));
    // Wait for the field to be on the accessibility bus with its selection.
    ASSERT_TRUE(test::waitUntil([&] { return test::runTask(reader.readViaAccessibility()).has_value(); }, 15s));
    field.send(QStringLiteral("select 6 0"));
    LogCapture logs;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            logs.clear();
            return !test::runTask(reader.readViaAccessibility()).has_value()
                && logs.contains(QStringLiteral("no text selection"));
        },
        5s));
    EXPECT_EQ(test::runTask(reader.readSelectedText()), std::nullopt);
    EXPECT_FALSE(logs.contains(QStringLiteral("TextReader: read via PRIMARY selection")));
    expectClipboardUntouched();
}

TEST_F(TextReaderSession, FallsBackToCopyingAndPutsTheClipboardBack)
{
    // PRIMARY owned by some other window is not the active window's selection.
    test::TestReceiver other;
    ASSERT_TRUE(other.start({.windowClass = QStringLiteral("QuiloOtherWindow"), .noPaste = true, .accessible = false}));
    // Active first, so that it does not take the focus from the field later.
    ASSERT_TRUE(other.waitActive());
    other.send(QStringLiteral("primary stale words"));
    ASSERT_TRUE(primaryHolds("stale words"));
    test::TestReceiver field;
    startField(field, false);
    LogCapture logs;
    EXPECT_EQ(test::runTask(reader.readSelectedText()), std::optional<QString>(QStringLiteral("beta")));
    EXPECT_TRUE(logs.contains(QStringLiteral("TextReader: AX failed, falling back to Cmd+C copy")));
    expectClipboardUntouched();
}

TEST_F(TextReaderSession, PasswordFieldsAreNotReadThroughTheAccessibilityBus)
{
    test::TestReceiver field;
    startField(field, true, true);
    LogCapture logs;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            test::runTask(reader.readViaAccessibility());
            return logs.contains(QStringLiteral("password field"));
        },
        15s))
        << logs.messages(LogCategory::text).join(u'\n').toStdString();
    EXPECT_EQ(test::runTask(reader.readViaAccessibility()), std::nullopt);
}

TEST_F(TextReaderSession, AClipboardManagerRefillingTheClipboardIsNotTheSelection)
{
    test::TestReceiver manager;
    ASSERT_TRUE(manager.start(
        {.windowClass = QStringLiteral("QuiloClipboardManager"), .refillClipboard = true, .accessible = false}));
    // The copy keys reach a window that copies nothing: only the manager answers.
    test::TestReceiver deaf;
    ASSERT_TRUE(deaf.start({.windowClass = QStringLiteral("QuiloDeafWindow"), .noPaste = true, .accessible = false}));
    ASSERT_TRUE(deaf.waitActive());
    EXPECT_EQ(test::runTask(reader.readViaCopy()), std::nullopt);

    // A field that copies wins over the manager's refill.
    test::TestReceiver field;
    startField(field, false);
    EXPECT_EQ(test::runTask(reader.readViaCopy()), std::optional<QString>(QStringLiteral("beta")));
}
