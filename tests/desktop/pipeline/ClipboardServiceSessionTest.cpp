// Insertion through the real X11 clipboard into a receiving application that
// runs in its own process, with the user's clipboard owned by a third one.
#include "core/Log.h"
#include "desktop/pipeline/ClipboardService.h"
#include "desktop/tools/TextReader.h"
#include "platform/clipboard/X11Clipboard.h"
#include "platform/keys/X11KeyInjector.h"
#include "platform/selection/LinuxSelectedTextSource.h"
#include "platform/workspace/X11FrontmostApplicationProvider.h"
#include "platform/x11/X11Support.h"
#include "support/ClipboardTools.h"
#include "support/TestReceiver.h"
#include "support/TestSupport.h"
#include "support/X11TestInput.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QTimer>
#include <gtest/gtest.h>

#include <X11/Xlib.h>

using namespace quilo;
using namespace std::chrono_literals;
using Outcome = ClipboardService::InsertOutcome;

namespace {

class ClipboardSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::inTestSession()) << "run under scripts/with-test-session";
        takeClipboard(owner, {.windowClass = QStringLiteral("QuiloSampleOwner"), .noPaste = true, .ownSample = true});
        for (const char* type : {"UTF8_STRING", "image/png", "application/x-quilo-sample"})
            ASSERT_FALSE(userContent.value(QString::fromLatin1(type)).isEmpty()) << type;
    }

    // Starts `receiver` as the clipboard's owner and notes, through xclip, what it offers.
    void takeClipboard(test::TestReceiver& receiver, const test::TestReceiver::Options& options)
    {
        ASSERT_TRUE(receiver.start(options));
        ASSERT_TRUE(
            test::waitUntil([&] { return test::xclipTypes().contains(QStringLiteral("application/x-quilo-sample")); }));
        userContent = test::xclipContent();
    }

    // The user's clipboard is back: every type it had, byte for byte, as xclip reads it.
    void expectUserContentRestored(const QStringList& skip = {})
    {
        const auto now = test::xclipContent();
        for (auto it = userContent.cbegin(); it != userContent.cend(); ++it) {
            if (skip.contains(it.key())) continue;
            ASSERT_TRUE(now.contains(it.key())) << it.key().toStdString() << " is gone";
            EXPECT_TRUE(now.value(it.key()) == it.value()) << it.key().toStdString() << " differs";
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
    QMap<QString, QByteArray> userContent;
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
    EXPECT_TRUE(
        logs.contains(QStringLiteral("ClipboardService: destination did not request paste text before timeout")));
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

TEST_F(ClipboardSession, ALargeImageIsSavedAndRestoredWhole)
{
    constexpr qsizetype kBytes = 18'000'000;
    test::TestReceiver imageOwner;
    takeClipboard(
        imageOwner,
        {.windowClass = QStringLiteral("QuiloImageOwner"), .noPaste = true, .ownSample = true, .imageBytes = kBytes});
    QByteArray image(kBytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < kBytes; ++i) image[i] = test::TestReceiver::imageByte(i);
    ASSERT_TRUE(userContent.value(QStringLiteral("image/png")) == image);

    test::TestReceiver field;
    startField(field);
    LogCapture logs;
    EXPECT_EQ(test::runTask(service.insertText(QStringLiteral("caption"), true)), Outcome::acknowledged);
    EXPECT_FALSE(logs.contains(QStringLiteral("could not be saved")));
    EXPECT_TRUE(test::waitUntil([&] { return field.text() == QStringLiteral("caption "); }, 5s))
        << field.lastText().toStdString();
    expectUserContentRestored();
}

// An owner slow to start on one format (a big image on a loaded machine) has
// what is left of the snapshot's 5 s for it, not a fixed half second.
TEST_F(ClipboardSession, AFormatWhoseOwnerIsSlowToStartIsStillSaved)
{
    test::TestReceiver slowOwner;
    takeClipboard(
        slowOwner,
        {.windowClass = QStringLiteral("QuiloSlowOwner"), .noPaste = true, .ownSample = true, .stallImage = 1500ms});
    test::TestReceiver field;
    startField(field);
    LogCapture logs;
    EXPECT_EQ(test::runTask(service.insertText(QStringLiteral("words"), true)), Outcome::acknowledged);
    EXPECT_FALSE(logs.contains(QStringLiteral("could not be saved")));
    EXPECT_TRUE(test::waitUntil([&] { return field.text() == QStringLiteral("words "); }, 5s))
        << field.lastText().toStdString();
    expectUserContentRestored();
}

TEST_F(ClipboardSession, AFormatWhoseOwnerStallsIsLoggedAndTheOthersRestored)
{
    test::TestReceiver slowOwner;
    takeClipboard(
        slowOwner,
        {.windowClass = QStringLiteral("QuiloSlowOwner"), .noPaste = true, .ownSample = true, .stallImage = 7s});
    test::TestReceiver field;
    startField(field);
    LogCapture logs;
    EXPECT_EQ(test::runTask(service.insertText(QStringLiteral("words"), true)), Outcome::acknowledged);
    EXPECT_TRUE(logs.contains(QStringLiteral("ClipboardService: clipboard format image/png could not be saved")));
    EXPECT_TRUE(test::waitUntil([&] { return field.text() == QStringLiteral("words "); }, 5s))
        << field.lastText().toStdString();
    // The owner is stuck on the image past the snapshot's bound; what came before it is back.
    const auto text = test::xclipRead(QStringLiteral("UTF8_STRING"));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, userContent.value(QStringLiteral("UTF8_STRING")));
}

// Whatever an owner lists before its text (a huge picture, a format that
// answers only after seconds), the text is read first and comes back; what
// could not be read in the time is named in the log.
TEST_F(ClipboardSession, TheUsersTextSurvivesSlowAndLargeFormatsListedBeforeIt)
{
    const QString slow = QStringLiteral("application/x-quilo-slow");
    struct Case {
        const char* name;
        qsizetype imageBytes;
        std::chrono::milliseconds slowFormat;
        QStringList listFirst;
    } cases[] = {
        {"an 18 MB picture, then a format that answers after 6 s", 18'000'000, 6s, {QStringLiteral("image/png"), slow}},
        {"a format that answers after 7 s, listed first", 0, 7s, {slow}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestReceiver slowOwner;
        ASSERT_TRUE(slowOwner.start({.windowClass = QStringLiteral("QuiloSlowOwner"),
                                     .noPaste = true,
                                     .ownSample = true,
                                     .imageBytes = c.imageBytes,
                                     .slowFormat = c.slowFormat,
                                     .listFirst = c.listFirst}));
        ASSERT_TRUE(test::waitUntil([&] { return test::xclipTypes().contains(slow); }));
        const QStringList listed = test::xclipTypes();
        const QStringList textTypes{QStringLiteral("UTF8_STRING"), QStringLiteral("STRING"), QStringLiteral("TEXT"),
                                    QStringLiteral("text/plain")};
        QMap<QString, QByteArray> userText;
        for (const QString& type : textTypes) {
            ASSERT_GT(listed.indexOf(type), listed.indexOf(c.listFirst.last())) << type.toStdString();
            const auto bytes = test::xclipRead(type);
            ASSERT_TRUE(bytes && !bytes->isEmpty()) << type.toStdString();
            userText.insert(type, *bytes);
        }

        test::TestReceiver field;
        startField(field);
        LogCapture logs;
        EXPECT_EQ(test::runTask(service.insertText(QStringLiteral("spoken words"), true)), Outcome::acknowledged);
        EXPECT_TRUE(test::waitUntil([&] { return field.text() == QStringLiteral("spoken words "); }, 5s))
            << field.lastText().toStdString();
        EXPECT_TRUE(logs.contains(
            QStringLiteral("ClipboardService: clipboard format application/x-quilo-slow could not be saved")));
        for (auto it = userText.cbegin(); it != userText.cend(); ++it) {
            const auto now = test::xclipRead(it.key());
            ASSERT_TRUE(now.has_value()) << it.key().toStdString() << " is gone";
            EXPECT_TRUE(*now == it.value()) << it.key().toStdString() << " is now " << now->toStdString();
        }
    }
}

// An owner that dies while its clipboard is saved (here 0.6 s in, while it
// is slow to give one of its formats) is noticed at once: the paste does not
// wait out the snapshot's bound for an answer that cannot come, and what was
// read before comes back. The bound is an hour, longer than the test may run:
// the paste coming back at all shows that the owner's going was noticed.
TEST_F(ClipboardSession, AnOwnerThatDiesWhileItsClipboardIsSavedIsNoticedAtOnce)
{
    test::TestReceiver dying;
    // Asked for its slow format, the owner would be busy with xclip for 30 s: the rest is read alone.
    ASSERT_TRUE(dying.startSlowClipboardOwner(30s, QStringLiteral("QuiloDyingOwner")));
    const QByteArray userText = test::xclipRead(QStringLiteral("UTF8_STRING")).value_or(QByteArray());
    ASSERT_FALSE(userText.isEmpty());
    clipboard->setSnapshotTimeout(1h);
    test::TestReceiver field;
    startField(field);
    LogCapture logs;
    QTimer::singleShot(600ms, [&] { dying.kill(); });
    EXPECT_EQ(test::runTask(service.insertText(QStringLiteral("spoken"), true)), Outcome::acknowledged);
    EXPECT_TRUE(test::waitUntil([&] { return field.text() == QStringLiteral("spoken "); }, 5s))
        << field.lastText().toStdString();
    EXPECT_TRUE(
        logs.contains(QStringLiteral("ClipboardService: the clipboard's owner went away while it was being saved")));
    EXPECT_EQ(test::xclipRead(QStringLiteral("UTF8_STRING")), std::optional<QByteArray>(userText));
    EXPECT_FALSE(test::xclipTypes().contains(QStringLiteral("application/x-quilo-slow")));
}

// What the user had cannot come back from an owner that answers nothing; the
// pasted text must not stay on the clipboard in its place.
TEST_F(ClipboardSession, AfterAnOwnerThatNeverAnswersThePastedTextIsNotLeftOnTheClipboard)
{
    // A client that takes the clipboard and then answers no request.
    auto silent = platform::x11::Connection::open();
    ASSERT_TRUE(silent.has_value());
    Display* display = silent->display();
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, platform::x11::atom(display, "CLIPBOARD"), window, CurrentTime);
    XSync(display, False);

    test::TestReceiver field;
    startField(field);
    clipboard->setSnapshotTimeout(1s);
    LogCapture logs;
    EXPECT_EQ(test::runTask(service.insertText(QStringLiteral("spoken"), true)), Outcome::acknowledged);
    EXPECT_TRUE(test::waitUntil([&] { return field.text() == QStringLiteral("spoken "); }, 5s))
        << field.lastText().toStdString();
    EXPECT_TRUE(logs.contains(QStringLiteral("ClipboardService: the clipboard's owner did not say what it holds")));
    EXPECT_TRUE(
        logs.contains(QStringLiteral("ClipboardService: the previous clipboard could not be read; it is cleared")));
    EXPECT_EQ(XGetSelectionOwner(display, platform::x11::atom(display, "CLIPBOARD")), Window(None));
    EXPECT_TRUE(test::xclipTypes().isEmpty());
}

TEST_F(ClipboardSession, APasteIntoThisProgramsOwnWindowIsReportedAsReceived)
{
    // A field of this very process: it takes the text without an X request.
    QLineEdit own;
    own.winId();
    test::setWindowClass(&own, "quilo-desktop", "QuiloDesktop");
    ASSERT_TRUE(test::showAndFocus(&own));
    ASSERT_TRUE(test::waitUntil([&] {
        const auto app = frontmost->frontmostApplication();
        return app && app->processId == QCoreApplication::applicationPid();
    }));
    LogCapture logs;
    EXPECT_EQ(test::runTask(service.insertText(QStringLiteral("into my own window"), true)), Outcome::acknowledged);
    EXPECT_EQ(own.text(), QStringLiteral("into my own window "));
    EXPECT_TRUE(logs.contains(QStringLiteral("ClipboardService: inserted into one of this program's own windows")));
    EXPECT_FALSE(
        logs.contains(QStringLiteral("ClipboardService: destination did not request paste text before timeout")));
    expectUserContentRestored();
}
