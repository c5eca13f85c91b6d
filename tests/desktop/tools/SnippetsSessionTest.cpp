// Snippet expansion on the test session's X server: keys typed with XTest
// into a text field of another process reach the service through the real
// key tap, and the expansion arrives through the real clipboard.
#include "core/Log.h"
#include "desktop/model/ModelContainer.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/pipeline/ClipboardService.h"
#include "desktop/pipeline/HotKeyManager.h"
#include "desktop/tools/SnippetsService.h"
#include "platform/clipboard/X11Clipboard.h"
#include "platform/keys/X11HotKeyEventSource.h"
#include "platform/keys/X11KeyInjector.h"
#include "platform/selection/LinuxSelectedTextSource.h"
#include "platform/workspace/X11FrontmostApplicationProvider.h"
#include "support/ClipboardTools.h"
#include "support/TerminalWindow.h"
#include "support/TestReceiver.h"
#include "support/TestSupport.h"
#include "support/X11TestInput.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace quilo;
using namespace std::chrono_literals;

namespace {

// A left click at the right end of the active window, where a text field puts
// the caret after its text.
void clickInActiveWindow()
{
    auto connection = platform::x11::Connection::open();
    ASSERT_TRUE(connection);
    Display* display = connection->display();
    const XWindowId window = platform::x11::activeWindow(display);
    ASSERT_NE(window, 0u);
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(display, window, &attributes));
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), attributes.width - 10, attributes.height / 2, &x,
                          &y, &child);
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
}

class SnippetsSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::inTestSession()) << "run under scripts/with-test-session";
        ASSERT_TRUE(dir.isValid());
        auto opened = ModelContainer::open(dir.path() + QStringLiteral("/QuiloDesktop.sqlite"));
        ASSERT_TRUE(opened.has_value());
        container = std::move(*opened);
        for (auto [trigger, expansion] : {std::pair{"sig", "Best regards, Ada"}, std::pair{"mysig", "Ada Lovelace"},
                                          std::pair{"today", "Date: {date}"}, std::pair{"quote", "«{clipboard}»"}}) {
            Snippet snippet = Snippet::make(QString::fromUtf8(trigger), QString::fromUtf8(expansion));
            container->mainContext().insert(snippet);
        }
        ASSERT_TRUE(container->mainContext().save().has_value());

        // The user's clipboard: several formats, owned by another application.
        ASSERT_TRUE(
            owner.start({.windowClass = QStringLiteral("QuiloSampleOwner"), .noPaste = true, .ownSample = true}));
        // Read as another client reads it, not with the program's own snapshot code.
        ASSERT_TRUE(
            test::waitUntil([&] { return test::xclipTypes().contains(QStringLiteral("application/x-quilo-sample")); }));
        userContent = test::xclipContent();
        for (const char* type : {"UTF8_STRING", "image/png", "application/x-quilo-sample"})
            ASSERT_FALSE(userContent.value(QString::fromLatin1(type)).isEmpty()) << type;

        service.setModelContainer(container.get());
        service.connectKeyTap(keyTap);
        keyTap.setup();
        ASSERT_TRUE(keyTap.isTapInstalled());
        ASSERT_TRUE(field.start({}));
        ASSERT_TRUE(field.waitActive());
    }
    void TearDown() override { keyTap.teardown(); }

    void typeText(const char* keysyms)
    {
        for (const QString& key : QString::fromLatin1(keysyms).split(u' ')) {
            // "S-9" is the key 9 with Shift held.
            if (key.startsWith(QStringLiteral("S-")))
                keyboard.chord({"Shift_L"}, key.mid(2).toLatin1().constData());
            else
                keyboard.tap(key.toLatin1().constData());
        }
    }
    // Until the application's focused text field answers on the accessibility
    // bus: a toolkit joins the bus a moment after its window shows, and a
    // field check before that has no answer (the trigger stays as typed).
    static bool waitAccessible(qint64 processId)
    {
        return test::waitUntil([&] { return platform::LinuxSelectedTextSource::readFocusedField(processId, 0).found; },
                               10s);
    }
    // Starts a window with `start` and waits until the service has seen the
    // window of process `pid` become the active one: the service forgets what
    // was typed when it does, and on a busy machine that notice can come after
    // the first keys. The notice of a window closed before may still be on its
    // way, so what counts is the last one, found while this window is active.
    // It can come before the window's process has told its id (`pid` is 0
    // until then): the process each notice found active is kept, and compared
    // once the window is up.
    void startNoticed(const std::function<bool()>& start, const std::function<qint64()>& pid)
    {
        platform::FrontmostApplicationProvider& frontmost = clipboardService.frontmost();
        qint64 lastNoticed = 0;
        const QMetaObject::Connection watching =
            QObject::connect(&frontmost, &platform::FrontmostApplicationProvider::activeWindowChanged, [&] {
                const auto app = frontmost.frontmostApplication();
                lastNoticed = app ? app->processId : 0;
            });
        const bool started = start() && test::waitUntil([&] { return lastNoticed == pid(); }, 5s);
        QObject::disconnect(watching);
        ASSERT_TRUE(started);
        service.resetBuffer();
    }
    void startEditor(test::TestReceiver& editor, const test::TestReceiver::Options& options)
    {
        startNoticed([&] { return editor.start(options) && editor.waitActive(); }, [&] { return editor.pid(); });
    }
    void startTerminal(test::TerminalWindow& terminal)
    {
        startNoticed([&] { return terminal.start(); }, [&] { return terminal.pid(); });
    }
    // Clears the field and the service, as a fresh line would.
    void freshField()
    {
        field.send(QStringLiteral("set "));
        ASSERT_TRUE(test::waitUntil([&] { return field.text().isEmpty(); }, 5s));
        service.resetBuffer();
    }
    bool fieldShows(const QString& text)
    {
        // Late keys may still be on their way: the field must hold still.
        if (!test::waitUntil([&] { return field.text() == text; }, 5s)) return false;
        QTest::qWait(300);
        return field.text() == text && test::waitUntil([&] { return !service.isExpanding(); }, 5s);
    }
    // Every type the user's clipboard had, byte for byte, as xclip reads it.
    void expectUserContentRestored()
    {
        const auto now = test::xclipContent();
        for (auto it = userContent.cbegin(); it != userContent.cend(); ++it) {
            ASSERT_TRUE(now.contains(it.key())) << it.key().toStdString() << " is gone";
            EXPECT_TRUE(now.value(it.key()) == it.value()) << it.key().toStdString() << " differs";
        }
    }

    QTemporaryDir dir;
    std::unique_ptr<ModelContainer> container;
    test::TestReceiver owner;
    test::TestReceiver field;
    test::X11TestKeyboard keyboard;
    QMap<QString, QByteArray> userContent;
    std::shared_ptr<platform::X11Clipboard> clipboard = std::make_shared<platform::X11Clipboard>();
    ClipboardService clipboardService{clipboard, std::make_shared<platform::X11KeyInjector>(),
                                      std::make_shared<platform::X11FrontmostApplicationProvider>()};
    SettingsManager settings;
    SnippetsService service{clipboardService, settings};
    HotKeyManager keyTap{std::make_shared<platform::X11HotKeyEventSource>(),
                         std::make_shared<platform::X11AccessibilityTrust>()};
};

}  // namespace

TEST_F(SnippetsSession, TypedTriggersAreReplacedInAnotherApplication)
{
    LogCapture logs;
    struct Case {
        const char* name;
        const char* keys;
        QString shows;
    } cases[] = {
        {"space", "S-h i space s i g space", "Hi Best regards, Ada "},
        {"full stop gets a space", "s i g period", "Best regards, Ada. "},
        {"longest trigger wins", "m y s i g space", "Ada Lovelace "},
        {"inside a word", "x s i g space", "xsig "},
        {"after a parenthesis", "S-9 s i g comma", "(Best regards, Ada, "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshField();
        typeText(c.keys);
        EXPECT_TRUE(fieldShows(c.shows)) << field.lastText().toStdString();
        expectUserContentRestored();
    }
    // Nothing typed or expanded reaches the log, at any level.
    bool expanded = false;
    for (const LogRecord& record : logs.records()) {
        expanded |= record.redacted.startsWith(QStringLiteral("Expanding snippet trigger="));
        for (const char* typed : {"sig", "Hi", "regards", "Ada", "Lovelace"})
            EXPECT_FALSE(record.redacted.contains(QLatin1String(typed))) << record.redacted.toStdString();
    }
    EXPECT_TRUE(expanded);
}

TEST_F(SnippetsSession, AClickBetweenTriggerAndBoundaryPreventsTheExpansion)
{
    freshField();
    typeText("s i");
    ASSERT_TRUE(fieldShows(QStringLiteral("si")));
    clickInActiveWindow();
    typeText("g space");
    EXPECT_TRUE(fieldShows(QStringLiteral("sig "))) << field.lastText().toStdString();
    // Typed afresh after the click, it expands.
    typeText("s i g space");
    EXPECT_TRUE(fieldShows(QStringLiteral("sig Best regards, Ada "))) << field.lastText().toStdString();
}

TEST_F(SnippetsSession, PlaceholdersAreFilledAndTheClipboardRestored)
{
    freshField();
    typeText("q u o t e space");
    EXPECT_TRUE(fieldShows(QStringLiteral("«the user's own text ✓» "))) << field.lastText().toStdString();
    expectUserContentRestored();

    freshField();
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QString before = SnippetsService::formatDate(QDateTime::currentDateTime(), QLocale());
    typeText("t o d a y space");
    ASSERT_TRUE(test::waitUntil([&] { return field.text().startsWith(QStringLiteral("Date: ")); }, 5s));
    ASSERT_TRUE(test::waitUntil([&] { return !service.isExpanding(); }, 5s));
    const QString after = SnippetsService::formatDate(QDateTime::currentDateTime(), QLocale());
    QLocale::setDefault(previous);
    const QString shown = field.text();
    EXPECT_TRUE(shown == QStringLiteral("Date: ") + before + u' ' || shown == QStringLiteral("Date: ") + after + u' ')
        << shown.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Date: \\d{1,2}/\\d{1,2}/\\d{4} $")).match(shown).hasMatch())
        << shown.toStdString();
    expectUserContentRestored();
}

TEST_F(SnippetsSession, SwitchedOffInTheSettingsNothingExpands)
{
    AppSettings off = AppSettings::makeDefault();
    off.snippetsEnabled = false;
    settings.sync(off, {});
    freshField();
    typeText("s i g space");
    EXPECT_TRUE(fieldShows(QStringLiteral("sig "))) << field.lastText().toStdString();
}

TEST_F(SnippetsSession, AnotherWindowOfTheSameApplicationClearsWhatWasTyped)
{
    QLineEdit first, second;
    for (QLineEdit* w : {&first, &second}) {
        w->winId();
        test::setWindowClass(w, "quilo-snippet-editor", "QuiloSnippetEditor");
    }
    // The service forgets what was typed when it notices another window: let it
    // notice this one before typing, as a user's first key comes after the click.
    QSignalSpy noticed(&clipboardService.frontmost(), &platform::FrontmostApplicationProvider::activeWindowChanged);
    ASSERT_TRUE(test::showAndFocus(&first));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto app = clipboardService.frontmost().frontmostApplication();
            return !noticed.isEmpty() && app && app->windowId == first.winId();
        },
        5s));
    QTest::qWait(100);
    typeText("s i");
    ASSERT_TRUE(test::waitUntil([&] { return service.buffer() == QStringLiteral("si"); }, 5s));
    ASSERT_TRUE(test::showAndFocus(&second));
    EXPECT_TRUE(test::waitUntil([&] { return service.buffer().isEmpty(); }, 5s));
}

// A Return in a one-line field inserts nothing: the trigger stays as typed and
// not a character before it is lost. A space still expands there.
TEST_F(SnippetsSession, ReturnInASingleLineFieldLeavesTheTriggerAndLosesNothing)
{
    service.setFieldSource(std::make_shared<platform::LinuxSelectedTextSource>());
    // Answering, so that the trigger stays because the field is one line,
    // not because nobody answered.
    ASSERT_TRUE(waitAccessible(field.pid()));
    freshField();
    typeText("k e e p space s i g Return");
    EXPECT_TRUE(fieldShows(QStringLiteral("keep sig"))) << field.lastText().toStdString();
    typeText("space s i g space");
    EXPECT_TRUE(fieldShows(QStringLiteral("keep sig Best regards, Ada "))) << field.lastText().toStdString();
    expectUserContentRestored();
}

// A Return expands only where it is seen to arrive in the field. A chat
// composer whose Return sends the message and empties it says it is
// multi-line too: there the message goes out as typed, and no expansion waits
// in the emptied composer to be sent by mistake. Where Return (or Tab) inserts
// itself, the trigger expands and what came before it stays.
TEST_F(SnippetsSession, ReturnAndTabExpandOnlyWhereTheFieldIsSeenToTakeThem)
{
    struct Case {
        const char* name;
        bool sendOnReturn;
        std::chrono::milliseconds check;  // long enough for any answer; the composer's can only run out
        QString shown;
        QStringList sent;
    } cases[] = {
        {"a chat composer: Return sends", true, 3s, QString(), {QStringLiteral("hi sig")}},
        {"an editor: Return inserts a line", false, 10s, QStringLiteral("hi Best regards, Ada\n"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.setFieldSource(std::make_shared<platform::LinuxSelectedTextSource>(
            platform::LinuxSelectedTextSource::Bounds{.call = 5s, .search = 10s}));
        service.setFieldCheckTimeout(c.check);
        test::TestReceiver editor;
        startEditor(
            editor,
            {.windowClass = QStringLiteral("QuiloTestEditor"), .multiLine = true, .sendOnReturn = c.sendOnReturn});
        ASSERT_TRUE(waitAccessible(editor.pid()));
        // Let the first word land.
        typeText("h i");
        ASSERT_TRUE(test::waitUntil([&] { return service.buffer() == QStringLiteral("hi"); }, 5s));
        // Expanded or not, the service says when it is done with the Return.
        QSignalSpy done(&service, &SnippetsService::expansionFinished);
        typeText("space s i g Return");
        ASSERT_TRUE(test::waitUntil([&] { return !done.isEmpty(); }, 20s));
        // Late keys would still change it.
        QTest::qWait(300);
        EXPECT_EQ(editor.text().toStdString(), c.shown.toStdString());
        EXPECT_EQ(editor.sent().join(u'|').toStdString(), c.sent.join(u'|').toStdString());
        if (!c.sendOnReturn) {
            typeText("s i g Tab");
            EXPECT_TRUE(
                test::waitUntil([&] { return editor.text() == c.shown + QStringLiteral("Best regards, Ada\t"); }, 5s))
                << editor.lastText().toStdString();
            ASSERT_TRUE(test::waitUntil([&] { return !service.isExpanding(); }, 5s));
        }
        expectUserContentRestored();
    }
}

// Real terminals: Return and Tab go to the shell as typed (the line has run
// before any BackSpace could arrive); a space expands, pasted the terminal's
// way, and nothing typed is lost.
TEST_F(SnippetsSession, InTerminalsReturnAndTabStayAsTypedAndASpaceExpands)
{
    service.setFieldSource(std::make_shared<platform::LinuxSelectedTextSource>());
    for (const auto kind : {test::TerminalWindow::Kind::xterm, test::TerminalWindow::Kind::lxterminal}) {
        test::TerminalWindow terminal(kind);
        SCOPED_TRACE(terminal.windowClass().toStdString());
        // The user's primary selection, which the xterm family's paste borrows.
        owner.send(QStringLiteral("primary the user's primary"));
        ASSERT_TRUE(test::waitUntil([&] {
            return test::xclipRead(QStringLiteral("UTF8_STRING"), 2s, QStringLiteral("primary"))
                == QByteArray("the user's primary");
        }));
        startTerminal(terminal);
        if (HasFatalFailure()) return;
        typeText("e c h o space s i g Return");
        EXPECT_TRUE(terminal.waitForLine(QStringLiteral("echo sig"))) << terminal.received().toStdString();
        typeText("s i g Tab Return");
        EXPECT_TRUE(terminal.waitForLine(QStringLiteral("sig\t"))) << terminal.received().toStdString();
        // The Return only once the expansion is in: typed earlier, it would
        // come before the paste, and the trigger would rightly stay as typed.
        QSignalSpy done(&service, &SnippetsService::expansionFinished);
        typeText("k e e p space s i g space");
        ASSERT_TRUE(test::waitUntil([&] { return !done.isEmpty(); }, 15s));
        typeText("Return");
        EXPECT_TRUE(terminal.waitForLine(QStringLiteral("keep Best regards, Ada ")))
            << terminal.received().toStdString();
        expectUserContentRestored();
        EXPECT_EQ(test::xclipRead(QStringLiteral("UTF8_STRING"), 5s, QStringLiteral("primary")),
                  QByteArray("the user's primary"));
    }
}

// Saving the user's clipboard can take seconds (a screenshot of 18 MB, an
// owner slow to answer one of its formats), and the user types on meanwhile at
// a normal pace. The field ends either with the expansion in place of the
// trigger and the later words after it, or with everything as typed; never
// with the later words cut by the expansion or in front of it.
TEST_F(SnippetsSession, TypingOnWhileASlowClipboardIsSavedNeverMixesTheExpansionIn)
{
    struct Case {
        const char* name;
        qsizetype imageBytes;
        std::chrono::milliseconds slowFormat;
    } cases[] = {
        {"an 18 MB picture", 18'000'000, 0ms},
        {"a format that answers after 1.5 s", 0, 1500ms},
    };
    const QString expanded = QStringLiteral("hi Best regards, Ada more words here");
    const QString asTyped = QStringLiteral("hi sig more words here");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestReceiver slowOwner;
        ASSERT_TRUE(slowOwner.start({.windowClass = QStringLiteral("QuiloSlowOwner"),
                                     .noPaste = true,
                                     .ownSample = true,
                                     .imageBytes = c.imageBytes,
                                     .slowFormat = c.slowFormat}));
        ASSERT_TRUE(test::waitUntil([&] {
            if (c.slowFormat.count() > 0)
                return test::xclipTypes().contains(QStringLiteral("application/x-quilo-slow"));
            // Listed is enough: reading 18 MB through xclip can itself stall for
            // seconds (a transfer in pieces), which says nothing of the owner.
            return test::xclipTypes().contains(QStringLiteral("image/png"));
        }));
        const auto userText = test::xclipRead(QStringLiteral("UTF8_STRING"));
        ASSERT_TRUE(userText && !userText->isEmpty());

        test::TestReceiver editor;
        startEditor(editor, {.windowClass = QStringLiteral("QuiloTestEditor")});
        // 80 ms a key, as a user types.
        for (const QString& key :
             QStringLiteral("h i space s i g space m o r e space w o r d s space h e r e").split(u' ')) {
            keyboard.tap(key.toLatin1().constData());
            QTest::qWait(80);
        }
        ASSERT_TRUE(test::waitUntil(
            [&] { return !service.isExpanding() && (editor.text() == expanded || editor.text() == asTyped); }, 15s))
            << editor.lastText().toStdString();
        // Late keys or a late paste would still change it.
        QTest::qWait(500);
        const QString shown = editor.text();
        EXPECT_TRUE(shown == expanded || shown == asTyped) << shown.toStdString();

        // Stopping after the boundary, the expansion comes once the clipboard is saved.
        editor.send(QStringLiteral("set "));
        ASSERT_TRUE(test::waitUntil([&] { return editor.text().isEmpty(); }, 5s));
        service.resetBuffer();
        typeText("s i g space");
        EXPECT_TRUE(test::waitUntil([&] { return editor.text() == QStringLiteral("Best regards, Ada "); }, 15s))
            << editor.lastText().toStdString();
        ASSERT_TRUE(test::waitUntil([&] { return !service.isExpanding(); }, 15s));
        EXPECT_EQ(test::xclipRead(QStringLiteral("UTF8_STRING")), userText);
    }
}

// A fast typist goes on typing right after a trigger's boundary, into a
// multi-line field of another program. Whatever the pace, and however long
// the user's clipboard takes to save, the field ends with the expansion in
// place of the trigger and every key typed after it, in order, behind it:
// the keys that reached the field before the keyboard was held are deleted
// with the trigger and pasted again, those typed while it was held are typed
// again after the paste. A capital right after the boundary keeps its Shift.
TEST_F(SnippetsSession, TypingOnAtAFastPaceKeepsEveryKeyInOrderBehindTheExpansion)
{
    struct Case {
        const char* name;
        std::chrono::milliseconds pace;
        std::chrono::milliseconds slowFormat;  // a clipboard format that answers this late; 0 for none
        std::chrono::milliseconds holdDelay;   // widens the time between the boundary and the hold
        int rounds;
    } cases[] = {
        {"80 ms a key", 80ms, 0ms, 0ms, 3},
        {"50 ms a key", 50ms, 0ms, 0ms, 3},
        {"80 ms a key, a format that answers after 1.5 s", 80ms, 1500ms, 0ms, 2},
        {"50 ms a key, a format that answers after 1.5 s", 50ms, 1500ms, 0ms, 2},
        {"50 ms a key, keys landing before the hold", 50ms, 0ms, 150ms, 2},
    };
    const QStringList keys =
        QStringLiteral("h i space s i g space S-m o r e space w o r d s space h e r e").split(u' ');
    const QString expanded = QStringLiteral("hi Best regards, Ada More words here");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestReceiver slowOwner;
        if (c.slowFormat.count() > 0) {
            ASSERT_TRUE(slowOwner.startSlowClipboardOwner(c.slowFormat));
        }
        const auto userText = test::xclipRead(QStringLiteral("UTF8_STRING"));
        ASSERT_TRUE(userText && !userText->isEmpty());
        service.setHoldDelay(c.holdDelay);
        test::TestReceiver editor;
        startEditor(editor, {.windowClass = QStringLiteral("QuiloTestEditor"), .multiLine = true});
        for (int round = 0; round < c.rounds; ++round) {
            SCOPED_TRACE(round);
            editor.send(QStringLiteral("set "));
            ASSERT_TRUE(test::waitUntil([&] { return editor.text().isEmpty(); }, 5s));
            service.resetBuffer();
            QSignalSpy done(&service, &SnippetsService::expansionFinished);
            for (const QString& key : keys) {
                if (key.startsWith(QStringLiteral("S-")))
                    keyboard.chord({"Shift_L"}, key.mid(2).toLatin1().constData());
                else
                    keyboard.tap(key.toLatin1().constData());
                QTest::qWait(int(c.pace.count()));
            }
            ASSERT_TRUE(test::waitUntil([&] { return !done.isEmpty() && !service.isExpanding(); }, 15s));
            EXPECT_TRUE(test::waitUntil([&] { return editor.text() == expanded; }, 5s))
                << editor.lastText().toStdString();
            // Nothing late changes it.
            QTest::qWait(300);
            EXPECT_EQ(editor.text().toStdString(), expanded.toStdString());
            EXPECT_EQ(test::xclipRead(QStringLiteral("UTF8_STRING")), userText);
        }
    }
    service.setHoldDelay(0ms);
}

// A trigger typed while an expansion saves the clipboard reaches the field
// and is taken back with the first trigger; a key held is seen twice by the
// key tap (typed by the user, typed again after the expansion) and counts
// once. Either way the second trigger expands in its turn, and nothing
// expands twice.
TEST_F(SnippetsSession, ATriggerTypedDuringAnExpansionExpandsOnceInItsTurn)
{
    test::TestReceiver slowOwner;
    ASSERT_TRUE(slowOwner.startSlowClipboardOwner(1000ms));
    test::TestReceiver editor;
    startEditor(editor, {.windowClass = QStringLiteral("QuiloTestEditor"), .multiLine = true});
    QSignalSpy done(&service, &SnippetsService::expansionFinished);
    for (const char* key : {"s", "i", "g", "space", "s", "i", "g", "space", "m", "o", "r", "e"}) {
        keyboard.tap(key);
        QTest::qWait(50);
    }
    const QString expected = QStringLiteral("Best regards, Ada Best regards, Ada more");
    EXPECT_TRUE(test::waitUntil([&] { return editor.text() == expected && !service.isExpanding(); }, 20s))
        << editor.lastText().toStdString();
    QTest::qWait(300);
    EXPECT_EQ(editor.text().toStdString(), expected.toStdString());
    EXPECT_GE(done.count(), 1);
}

namespace {

using Device = test::X11TestKeyboard::Device;

const char* deviceName(Device device) { return device == Device::xtest ? "XTest keyboard" : "Xvfb keyboard"; }

// One step of a hand on the keyboard around a hold.
struct KeyStep {
    enum Kind { press, release, tap, awaitHold, awaitEnd, pause } kind;
    const char* key = nullptr;
    int ms = 0;
};

}  // namespace

// Keys pressed while the keyboard is held and still down when it is let go,
// from XTest's keyboard or from the server's own (where a physical
// keyboard's keys come from): each reaches the field once, in its place, with
// its modifiers, and no modifier is left down. The hold is widened so that
// keys land in it on purpose.
TEST_F(SnippetsSession, KeysThatStraddleTheEndOfTheHoldReachTheFieldOnce)
{
    using S = KeyStep;
    struct Case {
        const char* name;
        std::vector<KeyStep> steps;
        QString shows;  // a pattern
    } cases[] = {
        {"a key pressed inside the hold and let go after it",
         {{S::awaitHold},
          {S::press, "m"},
          {S::awaitEnd},
          {S::pause, nullptr, 60},
          {S::release, "m"},
          {S::tap, "o"},
          {S::tap, "r"},
          {S::tap, "e"}},
         QStringLiteral("^hi Best regards, Ada more$")},
        {"a key pressed inside the hold and let go inside it",
         {{S::awaitHold},
          {S::press, "m"},
          {S::pause, nullptr, 40},
          {S::release, "m"},
          {S::tap, "o"},
          {S::awaitEnd},
          {S::tap, "r"},
          {S::tap, "e"}},
         QStringLiteral("^hi Best regards, Ada more$")},
        {"a key held long enough to repeat",
         {{S::awaitHold},
          {S::press, "m"},
          {S::awaitEnd},
          {S::pause, nullptr, 900},
          {S::release, "m"},
          {S::tap, "o"},
          {S::tap, "r"},
          {S::tap, "e"}},
         QStringLiteral("^hi Best regards, Ada m+ore$")},
        {"Shift held across the end",
         {{S::awaitHold},
          {S::press, "Shift_L"},
          {S::tap, "m"},
          {S::awaitEnd},
          {S::pause, nullptr, 60},
          {S::release, "Shift_L"},
          {S::tap, "o"},
          {S::tap, "r"},
          {S::tap, "e"}},
         QStringLiteral("^hi Best regards, Ada More$")},
        {"Shift pressed inside the hold, a capital after it",
         {{S::awaitHold},
          {S::press, "Shift_L"},
          {S::awaitEnd},
          {S::tap, "m"},
          {S::release, "Shift_L"},
          {S::tap, "o"},
          {S::tap, "r"},
          {S::tap, "e"}},
         QStringLiteral("^hi Best regards, Ada More$")},
        {"Control held across the end",
         {{S::awaitHold},
          {S::press, "Control_L"},
          {S::awaitEnd},
          {S::pause, nullptr, 60},
          {S::release, "Control_L"},
          {S::tap, "m"},
          {S::tap, "o"},
          {S::tap, "r"},
          {S::tap, "e"}},
         QStringLiteral("^hi Best regards, Ada more$")},
    };
    service.setHoldWidening(300ms);
    test::TestReceiver editor;
    startEditor(editor, {.windowClass = QStringLiteral("QuiloTestEditor"), .multiLine = true});
    for (const Device device : {Device::xtest, Device::serverKeyboard}) {
        SCOPED_TRACE(deviceName(device));
        test::X11TestKeyboard hand(device);
        ASSERT_TRUE(hand.isValid());
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            editor.send(QStringLiteral("set "));
            ASSERT_TRUE(test::waitUntil([&] { return editor.text().isEmpty(); }, 5s));
            service.resetBuffer();
            for (const char* key : {"h", "i", "space", "s", "i", "g", "space"}) hand.tap(key);
            platform::KeyInjector& injector = clipboardService.injector();
            for (const KeyStep& step : c.steps) {
                switch (step.kind) {
                case S::press: hand.press(step.key); break;
                case S::release: hand.release(step.key); break;
                case S::tap: hand.tap(step.key); break;
                case S::awaitHold: ASSERT_TRUE(test::waitUntil([&] { return injector.holdsKeyboard(); }, 10s)); break;
                case S::awaitEnd: ASSERT_TRUE(test::waitUntil([&] { return !injector.holdsKeyboard(); }, 10s)); break;
                case S::pause: QTest::qWait(step.ms); break;
                }
            }
            const QRegularExpression shows(c.shows);
            EXPECT_TRUE(test::waitUntil([&] { return shows.match(editor.text()).hasMatch(); }, 5s))
                << editor.lastText().toStdString();
            ASSERT_TRUE(test::waitUntil([&] { return !service.isExpanding(); }, 5s));
            // Nothing late changes it, and no modifier is left down.
            QTest::qWait(200);
            EXPECT_TRUE(shows.match(editor.text()).hasMatch()) << editor.lastText().toStdString();
            hand.tap("x");
            EXPECT_TRUE(test::waitUntil([&] { return editor.text().endsWith(u"rex"); }, 5s))
                << editor.lastText().toStdString();
        }
    }
    service.setHoldWidening(0ms);
}

// A fast typist's keys overlap: each is down 100 ms, and the next goes down
// 60 ms after the one before. Whichever keyboard they come from, every round
// ends with every key once and in order, and the snippet expands in most of
// them (left as typed is the rare fallback). With the hold widened, keys go
// down inside it and come up after it.
TEST_F(SnippetsSession, OverlappingKeysOfAFastTypistAreKeptAndExpand)
{
    const QStringList keys = QStringLiteral("h i space s i g space m o r e space w o r d s space h e r e").split(u' ');
    const QString expanded = QStringLiteral("hi Best regards, Ada more words here");
    const QString asTyped = QStringLiteral("hi sig more words here");
    // When each key goes down and up, in order.
    struct Event {
        qint64 at;
        qsizetype key;
        bool down;
    };
    QList<Event> events;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        events.append({60 * i, i, true});
        events.append({60 * i + 100, i, false});
    }
    std::ranges::stable_sort(events, {}, &Event::at);
    constexpr int kRounds = 4;
    test::TestReceiver editor;
    startEditor(editor, {.windowClass = QStringLiteral("QuiloTestEditor"), .multiLine = true});
    for (const Device device : {Device::xtest, Device::serverKeyboard}) {
        for (const auto widening : {0ms, 300ms}) {
            SCOPED_TRACE(deviceName(device));
            SCOPED_TRACE(widening.count());
            service.setHoldWidening(widening);
            test::X11TestKeyboard hand(device);
            ASSERT_TRUE(hand.isValid());
            int expansions = 0;
            for (int round = 0; round < kRounds; ++round) {
                SCOPED_TRACE(round);
                editor.send(QStringLiteral("set "));
                ASSERT_TRUE(test::waitUntil([&] { return editor.text().isEmpty(); }, 5s));
                service.resetBuffer();
                QElapsedTimer clock;
                clock.start();
                for (const Event& event : events) {
                    if (const qint64 wait = event.at - clock.elapsed(); wait > 0) QTest::qWait(int(wait));
                    const QByteArray key = keys.at(event.key).toLatin1();
                    event.down ? hand.press(key.constData()) : hand.release(key.constData());
                }
                ASSERT_TRUE(test::waitUntil(
                    [&] { return !service.isExpanding() && (editor.text() == expanded || editor.text() == asTyped); },
                    15s))
                    << editor.lastText().toStdString();
                QTest::qWait(300);
                const QString shown = editor.text();
                EXPECT_TRUE(shown == expanded || shown == asTyped) << shown.toStdString();
                expansions += shown == expanded;
            }
            EXPECT_GT(expansions, kRounds / 2);
        }
    }
    service.setHoldWidening(0ms);
}

// However slow the user's clipboard is to save, or when its owner does not
// answer at all, the clipboard is saved with the keyboard free and the
// expansion still comes; the keyboard is held only for the paste (how long:
// bench/snippet-hold).
TEST_F(SnippetsSession, TheKeyboardIsHeldOnlyForThePasteBehindASlowOrHungClipboard)
{
    struct Case {
        const char* name;
        std::chrono::milliseconds slowFormat;
        bool hung;
    } cases[] = {
        {"a format that answers after 1.5 s", 1500ms, false},
        {"an owner that does not answer", 0ms, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestReceiver slowOwner;
        ASSERT_TRUE(slowOwner.start({.windowClass = QStringLiteral("QuiloSlowOwner"),
                                     .noPaste = true,
                                     .ownSample = true,
                                     .slowFormat = c.slowFormat}));
        ASSERT_TRUE(
            test::waitUntil([&] { return test::xclipTypes().contains(QStringLiteral("application/x-quilo-sample")); }));
        const auto userText = test::xclipRead(QStringLiteral("UTF8_STRING"));
        test::TestReceiver editor;
        startEditor(editor, {.windowClass = QStringLiteral("QuiloTestEditor"), .multiLine = true});
        // Stopped, the owner answers nobody.
        if (c.hung) {
            ASSERT_EQ(::kill(pid_t(slowOwner.pid()), SIGSTOP), 0);
        }
        QSignalSpy done(&service, &SnippetsService::expansionFinished);
        typeText("s i g space");
        std::optional<std::chrono::milliseconds> longest;
        int holds = 0;
        {
            test::KeyboardHoldProbe probe;
            EXPECT_TRUE(test::waitUntil([&] { return !done.isEmpty() && !service.isExpanding(); }, 20s));
            longest = probe.longestHeld();
            holds = probe.timesHeld();
        }
        if (c.hung) {
            ASSERT_EQ(::kill(pid_t(slowOwner.pid()), SIGCONT), 0);
        }
        EXPECT_TRUE(test::waitUntil([&] { return editor.text() == QStringLiteral("Best regards, Ada "); }, 5s))
            << editor.lastText().toStdString();
        RecordProperty(c.hung ? "longestHoldHungMs" : "longestHoldSlowMs", int(longest->count()));
        EXPECT_GE(holds, 1);
        if (!c.hung) {
            EXPECT_EQ(test::xclipRead(QStringLiteral("UTF8_STRING")), userText);
        }
    }
}

// Another program copies while the user's clipboard is being saved for an
// expansion: its copy is the user's newest, and it is what the clipboard
// holds afterwards; the expansion still comes.
TEST_F(SnippetsSession, ACopyAnotherProgramMakesDuringTheExpansionIsKept)
{
    test::TestReceiver slowOwner;
    ASSERT_TRUE(slowOwner.startSlowClipboardOwner(1500ms));
    test::TestReceiver editor;
    startEditor(editor, {.windowClass = QStringLiteral("QuiloTestEditor"), .multiLine = true});
    QSignalSpy done(&service, &SnippetsService::expansionFinished);
    typeText("s i g space");
    // Midway through the slow format.
    QTest::qWait(500);
    ASSERT_TRUE(service.isExpanding());
    ASSERT_TRUE(test::xclipCopy("the newer copy"));
    ASSERT_TRUE(test::waitUntil([&] { return !done.isEmpty() && !service.isExpanding(); }, 20s));
    EXPECT_TRUE(test::waitUntil([&] { return editor.text() == QStringLiteral("Best regards, Ada "); }, 5s))
        << editor.lastText().toStdString();
    EXPECT_TRUE(test::waitUntil(
        [&] { return test::xclipRead(QStringLiteral("UTF8_STRING")) == QByteArray("the newer copy"); }, 5s))
        << test::xclipRead(QStringLiteral("UTF8_STRING")).value_or("(nothing)").toStdString();
}

// A field stalled at the paste (stopped here) reads its paste keys after the
// program has stopped waiting and given the user's clipboard back; waking,
// the toolkit dates its request with that change, or with the keys the user
// typed meanwhile (on either keyboard) and the program typed again. It still
// gets the expansion, never the user's clipboard in its place, the keys
// typed meanwhile come after it, and the user's clipboard is back afterwards.
TEST_F(SnippetsSession, AFieldStalledAtThePasteStillGetsTheExpansion)
{
    struct Case {
        std::chrono::milliseconds stall;
        std::optional<Device> typedOn;  // "more" typed 0.3 s into the stall
    } cases[] = {
        {3000ms, std::nullopt},
        {5000ms, std::nullopt},
        {3000ms, Device::xtest},
        {3000ms, Device::serverKeyboard},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stall.count());
        SCOPED_TRACE(c.typedOn ? deviceName(*c.typedOn) : "nothing typed");
        test::TestReceiver editor;
        startEditor(editor, {.windowClass = QStringLiteral("QuiloTestEditor"), .multiLine = true});
        QSignalSpy done(&service, &SnippetsService::expansionFinished);
        typeText("h i space s i g");
        ASSERT_TRUE(test::waitUntil([&] { return editor.text() == QStringLiteral("hi sig"); }, 5s));
        ASSERT_EQ(::kill(pid_t(editor.pid()), SIGSTOP), 0);
        typeText("space");
        QString expected = QStringLiteral("hi Best regards, Ada ");
        if (c.typedOn) {
            test::X11TestKeyboard hand(*c.typedOn);
            ASSERT_TRUE(hand.isValid());
            QTest::qWait(300);
            for (const char* key : {"m", "o", "r", "e"}) hand.tap(key);
            QTest::qWait(int(c.stall.count()) - 300);
            expected += QStringLiteral("more");
        } else {
            QTest::qWait(int(c.stall.count()));
        }
        ASSERT_EQ(::kill(pid_t(editor.pid()), SIGCONT), 0);
        ASSERT_TRUE(test::waitUntil([&] { return !done.isEmpty() && !service.isExpanding(); }, 20s));
        EXPECT_TRUE(test::waitUntil([&] { return editor.text() == expected; }, 10s)) << editor.text().toStdString();
        QTest::qWait(300);
        EXPECT_EQ(editor.text().toStdString(), expected.toStdString());
        expectUserContentRestored();
    }
}

namespace {

// A sentence with one trigger, as a typist types it, and as it reads with the
// trigger expanded: its boundary stays, a boundary that is not a space, tab or
// line break gets one space after it, and the typist's own keys follow.
struct Sentence {
    QString typed;
    QString expanded;
    bool inTerminals = true;  // a Return boundary never expands in a terminal
};

const QList<Sentence>& typistSentences()
{
    static const QList<Sentence> sentences = {
        {QStringLiteral("say sig! Now go"), QStringLiteral("say Best regards, Ada!  Now go")},
        {QStringLiteral("ok sig? Yes sir"), QStringLiteral("ok Best regards, Ada?  Yes sir")},
        {QStringLiteral("note sig: Go on"), QStringLiteral("note Best regards, Ada:  Go on")},
        {QStringLiteral("c sig Tx ok"), QStringLiteral("c Best regards, Ada Tx ok")},
        {QStringLiteral("hi sig, more"), QStringLiteral("hi Best regards, Ada,  more")},
        {QStringLiteral("end sig. Then"), QStringLiteral("end Best regards, Ada.  Then")},
        {QStringLiteral("(sig) Ok"), QStringLiteral("(Best regards, Ada)  Ok")},
        {QStringLiteral("say \"sig\" now"), QStringLiteral("say \"Best regards, Ada\"  now")},
        {QStringLiteral("go sig!Now"), QStringLiteral("go Best regards, Ada! Now")},
        {QStringLiteral("f sig(x) ok"), QStringLiteral("f Best regards, Ada( x) ok")},
        {QStringLiteral("sig\nNext one"), QStringLiteral("Best regards, Ada\nNext one"), false},
    };
    return sentences;
}

struct TypistCase {
    const char* name;
    test::TypistPace pace;
};

// Keys 150, 100 and 60 ms apart; at 60 ms each is still down when the next goes down.
const TypistCase kTypistPaces[] = {
    {"150 ms a key", {150ms, 40ms}},
    {"100 ms a key", {100ms, 40ms}},
    {"60 ms a key, keys overlapping", {60ms, 100ms}},
};

::testing::AssertionResult expandedOrAsTyped(const QString& shown, const Sentence& sentence)
{
    if (shown == sentence.expanded || shown == sentence.typed) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "typed \"" << sentence.typed.toStdString() << "\", it reads \""
                                         << shown.toStdString() << "\"";
}

// Once the hands are off the keyboard, no key stays down, on the server nor
// on XTest's keyboard (a modifier put back down for a hand on another
// keyboard is let go there once the hand lets go).
::testing::AssertionResult nothingStaysPressed()
{
    if (test::waitUntil([] { return test::keysDown().isEmpty(); }, 5s)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "still down: " << test::keysDown().join(u' ').toStdString();
}

// Whether at least nine in ten of the triggers typed expanded.
::testing::AssertionResult mostExpanded(int expanded, int typed)
{
    if (expanded * 10 >= typed * 9) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << expanded << " of " << typed << " triggers expanded";
}

// Types every sentence (those of terminals only, with `inTerminal`) at each
// pace from both keyboards; `typeOne` types one and gives back how it reads.
// Each reads expanded or as typed, no key stays down, and at each pace
// nearly every trigger expands.
void typeEverySentence(bool inTerminal,
                       const std::function<QString(const Sentence&, test::TypistPace, Device)>& typeOne)
{
    // The typist's keys are played at their times by a thread of this test:
    // on a busy machine that thread (or the X server) can stall for seconds
    // with a key down, and the server's repeat would type it again ("note
    // sigggg: Go on"), a sentence nobody typed. Keys never stay down that long
    // here on purpose, so the repeat is off while they are played.
    const test::KeyRepeatOff noRepeat;
    ASSERT_TRUE(noRepeat.isOff());
    for (const TypistCase& pace : kTypistPaces) {
        SCOPED_TRACE(pace.name);
        int expanded = 0, typed = 0;
        for (const Device device : {Device::xtest, Device::serverKeyboard}) {
            SCOPED_TRACE(deviceName(device));
            for (const Sentence& sentence : typistSentences()) {
                if (inTerminal && !sentence.inTerminals) continue;
                SCOPED_TRACE(sentence.typed.toStdString());
                const QString shown = typeOne(sentence, pace.pace, device);
                EXPECT_TRUE(expandedOrAsTyped(shown, sentence));
                EXPECT_TRUE(nothingStaysPressed());
                expanded += shown == sentence.expanded;
                ++typed;
            }
        }
        EXPECT_TRUE(mostExpanded(expanded, typed));
    }
}

}  // namespace

// A typist's sentences into a Qt field, from both keyboards at three paces:
// Shift held across a space into a capital, capitals right after a trigger,
// boundaries of every kind. Each sentence reads either with its trigger
// expanded and every other key once, in order and in its case, or exactly
// as typed; and no key is left down afterwards.
TEST_F(SnippetsSession, ATypistsSentencesComeOutExpandedOrAsTypedInAQtField)
{
    service.setFieldSource(std::make_shared<platform::LinuxSelectedTextSource>(
        platform::LinuxSelectedTextSource::Bounds{.call = 5s, .search = 10s}));
    service.setFieldCheckTimeout(10s);
    test::TestReceiver editor;
    startEditor(editor, {.windowClass = QStringLiteral("QuiloTestEditor"), .multiLine = true});
    ASSERT_TRUE(waitAccessible(editor.pid()));
    typeEverySentence(false, [&](const Sentence& sentence, test::TypistPace pace, Device device) {
        editor.send(QStringLiteral("set "));
        EXPECT_TRUE(test::waitUntil([&] { return editor.text().isEmpty(); }, 5s));
        service.resetBuffer();
        test::playKeys(test::typistKeys(sentence.typed, pace), device);
        // Until every key is in, then still for a moment: nothing late changes it.
        test::waitUntil([&] { return !service.isExpanding() && editor.text().size() >= sentence.typed.size(); }, 15s);
        QTest::qWait(300);
        return editor.text();
    });
}

// A field that pastes without waiting for the clipboard, as terminals and
// GTK programs do, reads the text a while after it asked: the keys typed
// meanwhile wait until it has the text, and come after the expansion.
TEST_F(SnippetsSession, AFieldThatReadsThePasteLateGetsTheKeysTypedMeanwhileAfterIt)
{
    test::TestReceiver editor;
    startEditor(editor, {.windowClass = QStringLiteral("QuiloTestEditor"), .multiLine = true, .asyncPaste = 300ms});
    const Sentence sentence{QStringLiteral("hi sig more words"), QStringLiteral("hi Best regards, Ada more words")};
    for (const Device device : {Device::xtest, Device::serverKeyboard}) {
        SCOPED_TRACE(deviceName(device));
        editor.send(QStringLiteral("set "));
        ASSERT_TRUE(test::waitUntil([&] { return editor.text().isEmpty(); }, 5s));
        service.resetBuffer();
        test::playKeys(test::typistKeys(sentence.typed, {60ms, 100ms}), device);
        test::waitUntil([&] { return !service.isExpanding() && editor.text().size() >= sentence.expanded.size(); },
                        15s);
        QTest::qWait(500);
        EXPECT_EQ(editor.text().toStdString(), sentence.expanded.toStdString());
    }
}

// The same typist in real terminals, each sentence a line: a line reads
// either with its trigger expanded or exactly as typed, the terminal's own
// line editing taking the BackSpaces.
class SnippetsInTerminals : public SnippetsSession {
protected:
    void typeSentencesInto(test::TerminalWindow::Kind kind)
    {
        test::TerminalWindow terminal(kind);
        startTerminal(terminal);
        if (HasFatalFailure()) return;
        qsizetype lines = 0;
        typeEverySentence(true, [&](const Sentence& sentence, test::TypistPace pace, Device device) {
            service.resetBuffer();
            test::playKeys(test::typistKeys(sentence.typed + u'\n', pace), device);
            ++lines;
            const auto received = [&] { return terminal.received().split(u'\n'); };
            EXPECT_TRUE(test::waitUntil([&] { return received().size() > lines && !service.isExpanding(); }, 15s))
                << terminal.received().toStdString();
            const QStringList all = received();
            // Realign on what arrived, whatever it was.
            const QString line = all.value(lines - 1);
            lines = all.size() - 1;
            return line;
        });
    }
};

TEST_F(SnippetsInTerminals, ATypistsSentencesComeOutExpandedOrAsTypedInXterm)
{
    typeSentencesInto(test::TerminalWindow::Kind::xterm);
}

TEST_F(SnippetsInTerminals, ATypistsSentencesComeOutExpandedOrAsTypedInLxterminal)
{
    typeSentencesInto(test::TerminalWindow::Kind::lxterminal);
}
