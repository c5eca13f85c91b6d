// Insertion through the real X11 clipboard into a receiving application that
// runs in its own process, with the user's clipboard owned by a third one.
#include "core/Log.h"
#include "desktop/pipeline/ClipboardService.h"
#include "desktop/tools/TextReader.h"
#include "platform/clipboard/X11Clipboard.h"
#include "platform/keys/X11KeyInjector.h"
#include "platform/selection/LinuxSelectedTextSource.h"
#include "platform/workspace/X11FrontmostApplicationProvider.h"
#include "support/TestReceiver.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace quilo;
using namespace std::chrono_literals;
using Outcome = ClipboardService::InsertOutcome;

namespace {

std::optional<QByteArray> dataOf(const platform::ClipboardSnapshot& snapshot, const QString& type)
{
    for (const auto& item : snapshot.items)
        for (const auto& rep : item.representations)
            if (rep.type == type) return rep.data;
    return std::nullopt;
}

class ClipboardSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::inTestSession()) << "run under scripts/with-test-session";
        ASSERT_TRUE(owner.start({.windowClass = QStringLiteral("QuiloSampleOwner"), .noPaste = true, .ownSample = true}));
        ASSERT_TRUE(test::waitUntil([&] {
            userContent = test::runTask(clipboard->snapshot());
            return dataOf(userContent, QStringLiteral("application/x-quilo-sample")).has_value();
        }));
        for (const char* type : {"UTF8_STRING", "image/png", "application/x-quilo-sample"})
            ASSERT_TRUE(dataOf(userContent, QString::fromLatin1(type))) << type;
    }

    // The user's clipboard is back: every type it had, byte for byte.
    void expectUserContentRestored()
    {
        const auto now = test::runTask(clipboard->snapshot());
        for (const auto& rep : userContent.items.value(0).representations) {
            const auto data = dataOf(now, rep.type);
            ASSERT_TRUE(data) << rep.type.toStdString() << " is gone";
            EXPECT_EQ(*data, rep.data) << rep.type.toStdString();
        }
    }

    void startField(test::TestReceiver& receiver, test::TestReceiver::Options options = {})
    {
        ASSERT_TRUE(receiver.start(options));
        ASSERT_TRUE(receiver.waitActive());
    }

    test::TestReceiver owner;
    std::shared_ptr<platform::X11Clipboard> clipboard = std::make_shared<platform::X11Clipboard>();
    std::shared_ptr<platform::X11FrontmostApplicationProvider> frontmost =
        std::make_shared<platform::X11FrontmostApplicationProvider>();
    ClipboardService service{clipboard, std::make_shared<platform::X11KeyInjector>(), frontmost};
    platform::ClipboardSnapshot userContent;
};

}  // namespace

TEST_F(ClipboardSession, InsertionTypesTheTextAndRestoresEveryFormat)
{
    test::TestReceiver field;
    startField(field);
    LogCapture logs;
    EXPECT_EQ(test::runTask(service.insertText(QStringLiteral("dictated text ✓"), true)), Outcome::acknowledged);
    EXPECT_TRUE(test::waitUntil([&] { return field.text() == QStringLiteral("dictated text ✓ "); }, 5s))
        << field.lastText().toStdString();
    EXPECT_TRUE(logs.contains(QStringLiteral("ClipboardService: inserted via acknowledged Cmd+V paste")));
    expectUserContentRestored();
}

TEST_F(ClipboardSession, WithoutAReceiverTheInsertionTimesOutAndRestores)
{
    test::TestReceiver deaf;
    startField(deaf, {.windowClass = QStringLiteral("QuiloDeafWindow"), .noPaste = true});
    LogCapture logs;
    EXPECT_EQ(test::runTask(service.insertText(QStringLiteral("nobody takes this"), true)), Outcome::timedOut);
    EXPECT_TRUE(logs.contains(QStringLiteral("ClipboardService: destination did not request paste text before timeout")));
    expectUserContentRestored();
}

TEST_F(ClipboardSession, AClipboardManagerFetchingAtOnceIsNotThePaste)
{
    test::TestReceiver manager;
    ASSERT_TRUE(manager.start({.windowClass = QStringLiteral("QuiloClipboardManager"), .clipboardManager = true}));
    test::TestReceiver deaf;
    startField(deaf, {.windowClass = QStringLiteral("QuiloDeafWindow"), .noPaste = true});
    EXPECT_EQ(test::runTask(service.insertText(QStringLiteral("watched text"), false)), Outcome::timedOut);
    EXPECT_TRUE(manager.fetched().contains(QStringLiteral("watched text")));
    expectUserContentRestored();
}

TEST_F(ClipboardSession, OverlappingInsertionsKeepTheUsersClipboard)
{
    test::TestReceiver field;
    startField(field);
    auto first = service.insertText(QStringLiteral("alpha"), true);
    auto second = service.insertText(QStringLiteral("beta"), true);
    EXPECT_EQ(test::runTask(std::move(first)), Outcome::acknowledged);
    EXPECT_EQ(test::runTask(std::move(second)), Outcome::acknowledged);
    EXPECT_TRUE(test::waitUntil([&] { return field.text() == QStringLiteral("alpha beta "); }, 5s))
        << field.lastText().toStdString();
    expectUserContentRestored();
}

TEST_F(ClipboardSession, InsertionDuringACopyFallbackKeepsTheUsersClipboard)
{
    test::TestReceiver field;
    startField(field, {.accessible = false});
    field.send(QStringLiteral("set hello there"));
    field.send(QStringLiteral("select 0 5"));
    ASSERT_TRUE(test::waitUntil([&] { return field.lastText() == QStringLiteral("hello there"); }, 5s));
    TextReader reader(std::make_shared<platform::LinuxSelectedTextSource>(), service);
    auto copy = reader.readViaCopy();
    auto insertion = service.insertText(QStringLiteral("big"), true);
    const auto copied = test::runTask(std::move(copy));
    EXPECT_EQ(test::runTask(std::move(insertion)), Outcome::acknowledged);
    EXPECT_EQ(copied, std::optional<QString>(QStringLiteral("hello")));
    EXPECT_TRUE(test::waitUntil([&] { return field.text() == QStringLiteral("big  there"); }, 5s))
        << field.lastText().toStdString();
    expectUserContentRestored();
}
