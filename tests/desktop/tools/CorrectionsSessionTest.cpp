// Alt+Space on the test session's X server: the real key tap, a text field of
// another process holding a selection, the picker window, a local vendor
// server, and the answer pasted over the selection through the real clipboard.
#include "core/Log.h"
#include "desktop/model/ModelContainer.h"
#include "desktop/pipeline/ClipboardService.h"
#include "desktop/pipeline/HotKeyManager.h"
#include "desktop/tools/CorrectionService.h"
#include "desktop/tools/TextReader.h"
#include "desktop/ui/panels/CorrectionPanel.h"
#include "platform/clipboard/X11Clipboard.h"
#include "platform/keys/X11HotKeyEventSource.h"
#include "platform/keys/X11KeyInjector.h"
#include "platform/selection/LinuxSelectedTextSource.h"
#include "platform/workspace/X11FrontmostApplicationProvider.h"
#include "support/AIFixture.h"
#include "support/ClipboardTools.h"
#include "support/ForwardingHttpClient.h"
#include "support/LocalHttpServer.h"
#include "support/TestReceiver.h"
#include "support/TestSupport.h"
#include "support/X11TestInput.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace quilo;
using namespace std::chrono_literals;
using test::ScriptedReply;

namespace {

// A chat completion body with one choice, so `text` comes back as choices[0].message.content.
QByteArray chatAnswer(const QString& text)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("choices"),
                                      QJsonArray{QJsonObject{{QStringLiteral("message"),
                                                              QJsonObject{{QStringLiteral("content"), text}}}}}}})
        .toJson(QJsonDocument::Compact);
}

// The content of the request's message at `index`. An index past the end or a body of another
// shape gives an empty string, so a malformed request shows up as a failed comparison and not as a
// crash.
QString message(const test::RecordedRequest& request, int index)
{
    return request.json()
        .value(QStringLiteral("messages"))
        .toArray()
        .at(index)
        .toObject()
        .value(QStringLiteral("content"))
        .toString();
}

// Moves the real pointer to a point in screen coordinates and clicks the left button there. A
// failed ASSERT returns from this helper alone; the calling test runs on, marked as failed.
void clickAt(const QPoint& global)
{
    auto connection = platform::x11::Connection::open();
    ASSERT_TRUE(connection);
    Display* display = connection->display();
    // Screen -1 means the screen the pointer is already on.
    XTestFakeMotionEvent(display, -1, global.x(), global.y(), CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    // The events must have reached the server before the connection closes at the end of the
    // scope.
    XSync(display, False);
}

// Two helper receivers stand around the code under test: `owner` holds the user's clipboard,
// `field` has the focus and the selection. The key tap, service, panel and engine run in the test
// itself, so a test has to wait with the event loop running for anything to happen.
class CorrectionsSession : public ::testing::Test, protected test::AISettingsFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::inTestSession()) << "run under scripts/with-test-session";
        auto opened = ModelContainer::open(dir.path() + QStringLiteral("/QuiloDesktop.sqlite"));
        ASSERT_TRUE(opened.has_value());
        container = std::move(*opened);
        // The order matters to the tests: "Fix spelling" is row 0 of the picker and "Formal" is
        // row 1.
        for (auto [name, prompt] :
             {std::pair{"Fix spelling", "Fix the spelling"}, std::pair{"Formal", "Make it formal"}}) {
            Correction c = Correction::make(QString::fromUtf8(name), QString::fromUtf8(prompt));
            container->mainContext().insert(c);
        }
        ASSERT_TRUE(container->mainContext().save().has_value());

        ASSERT_TRUE(test::useLocalOpenAIEndpoint(*settings, engine, server.url(QStringLiteral("/v1"))));

        service.setModelContainer(container.get());
        connect();
        // Alt+Space is taken from the window manager before the tap is installed, and TearDown
        // gives it back once the tap is gone.
        test::setWindowManagerOwnsAltSpace(false);
        keyTap.setup();
        ASSERT_TRUE(keyTap.isTapInstalled());

        ASSERT_TRUE(
            owner.start({.windowClass = QStringLiteral("QuiloSampleOwner"), .noPaste = true, .ownSample = true}));
        // The snapshot below is taken only when another program can see the sample type; earlier
        // it could hold whatever the clipboard had before.
        ASSERT_TRUE(
            test::waitUntil([&] { return test::xclipTypes().contains(QStringLiteral("application/x-quilo-sample")); }));
        userClipboard = test::xclipContent();
        // Started after the owner, so that the field ends up as the active window.
        ASSERT_TRUE(field.start({}));
        ASSERT_TRUE(field.waitActive());
        // Characters 6 to 8 are "teh".
        select(QStringLiteral("Hello teh world"), 6, 3);
    }
    // This also runs when an ASSERT in SetUp failed halfway. The tap goes first, so that no
    // further Alt+Space reaches the service while the panel is being closed.
    void TearDown() override
    {
        keyTap.teardown();
        panel.dismiss();
        test::setWindowManagerOwnsAltSpace(true);
    }
    void connect()
    {
        QObject::connect(&keyTap, &HotKeyManager::optionSpace, &service, [this] { service.trigger(); });
    }
    // Replaces the field's whole text, then selects `length` characters from `start`; a length of
    // 0 leaves just a caret. Tests call it again to undo what an earlier step typed.
    void select(const QString& text, int start, int length)
    {
        field.send(QStringLiteral("set ") + text);
        ASSERT_TRUE(test::waitUntil([&] { return field.text() == text; }, 5s));
        field.send(QStringLiteral("select %1 %2").arg(start).arg(length));
        // The text is read back above, but the selection is not, so it gets a fixed time to take
        // hold.
        QTest::qWait(100);
    }
    void altSpace() { keyboard.chord({"Alt_L"}, "space"); }
    // Goes by the content and not by visibility, because the same panel also shows the loading
    // state and the hints.
    bool pickerOpen()
    {
        return test::waitUntil([&] { return panel.content() == ui::CorrectionPanel::Content::picker; }, 5s);
    }
    bool panelClosed()
    {
        return test::waitUntil([&] { return !panel.isVisible(); }, 5s);
    }
    bool fieldActive() { return field.waitActive(2s); }

    // Declared before the container, so the folder is removed only after the database in it is
    // closed.
    QTemporaryDir dir;
    std::unique_ptr<ModelContainer> container;
    test::LocalHttpServer server;
    test::ScopedHttpClient http;
    std::unique_ptr<AISettings> settings = makeSettings();
    // Keeps to the order of declaration: the engine is built from the settings and has to come
    // after them.
    AIEngine engine{*settings};
    test::TestReceiver owner;
    test::TestReceiver field;
    test::X11TestKeyboard keyboard;
    QMap<QString, QByteArray> userClipboard;
    std::shared_ptr<platform::X11FrontmostApplicationProvider> frontmost =
        std::make_shared<platform::X11FrontmostApplicationProvider>();
    ClipboardService clipboardService{std::make_shared<platform::X11Clipboard>(),
                                      std::make_shared<platform::X11KeyInjector>(), frontmost};
    TextReader reader{std::make_shared<platform::LinuxSelectedTextSource>(), clipboardService};
    HotKeyManager keyTap{std::make_shared<platform::X11HotKeyEventSource>(),
                         std::make_shared<platform::X11AccessibilityTrust>()};
    ui::CorrectionPanel panel;
    // The sounds in the order they were asked for. Comparing the whole list also catches one
    // played twice or the wrong one beside the right one.
    QStringList sounds;
    // Last of the members, since it is given the panel and its callbacks use the engine, reader,
    // clipboard service, key tap and sound list: it is built after them and destroyed before them.
    // Only the sounds are replaced by a recording; the other callbacks go to the real objects.
    CorrectionService service{
        panel,
        CorrectionService::Services{
            [this] { return keyTap.accessibilityTrust().check().trusted; },
            [this] { return engine.isConfigured(); },
            [this](CancellationToken cancel) { return reader.readSelectedText(cancel); },
            [this](QString system, QString text, CancellationToken cancel) {
                return engine.generate(system, text, cancel);
            },
            [this](QString text, CancellationToken cancel) { return clipboardService.insertText(text, true, cancel); },
            [this] { sounds << QStringLiteral("Basso"); },
            [this](double) { sounds << QStringLiteral("Glass"); },
        }};
};

}  // namespace

TEST_F(CorrectionsSession, PicksWithTheKeyboardAndReplacesTheSelection)
{
    server.enqueue(ScriptedReply::json(200, chatAnswer(QStringLiteral("Good day"))));
    altSpace();
    ASSERT_TRUE(pickerOpen());
    // The field keeps the focus (and so its selection) while the picker shows.
    EXPECT_TRUE(fieldActive());
    // The field still has the focus, so Down must wait until the panel holds the keyboard, or it
    // could move the caret in the field.
    EXPECT_TRUE(test::waitUntil([&] { return panel.holdsKeyboard(); }, 2s));
    keyboard.tap("Down");
    // Return picks the selected row, so the move to "Formal" has to be seen first.
    ASSERT_TRUE(test::waitUntil([&] { return panel.selectedIndex() == 1; }, 2s));
    keyboard.tap("Return");
    // Two spaces are expected before "world": "Hello " is followed by "Good day" and a space added
    // after the answer, then by the space that already stood after "teh".
    ASSERT_TRUE(test::waitUntil([&] { return field.text() == QStringLiteral("Hello Good day  world"); }, 10s))
        << field.lastText().toStdString();
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(message(server.lastRequest(), 0), AIEngine::correctionPrompt(QStringLiteral("Make it formal")));
    EXPECT_EQ(message(server.lastRequest(), 1), QStringLiteral("teh"));
    // The sound may come after the text has changed, so it is waited for too.
    EXPECT_TRUE(test::waitUntil([&] { return sounds == QStringList{QStringLiteral("Glass")}; }, 5s));
    // The user's clipboard, read by another program, is what it was.
    EXPECT_TRUE(test::waitUntil([&] { return test::xclipContent() == userClipboard; }, 5s));
}

// After each way of closing, a typed "x" has to replace "teh", giving "Hello x world". That one
// key shows that the focus, the selection and the keyboard are all the field's again.
TEST_F(CorrectionsSession, EscapeAClickOutsideAndAltSpaceCloseIt)
{
    struct Case {
        const char* name;
        std::function<void()> close;
    };
    // The click position is worked out when the case runs, with the panel open: 40 pixels left of
    // and above its top left corner.
    const Case cases[] = {
        {"escape", [&] { keyboard.tap("Escape"); }},
        {"a click outside", [&] { clickAt(panel.geometry().topLeft() - QPoint(40, 40)); }},
        {"alt+space again", [&] { altSpace(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        altSpace();
        ASSERT_TRUE(pickerOpen());
        c.close();
        EXPECT_TRUE(panelClosed());
        EXPECT_TRUE(fieldActive());
        // The keyboard is the field's again.
        keyboard.tap("x");
        EXPECT_TRUE(test::waitUntil([&] { return field.text() == QStringLiteral("Hello x world"); }, 5s))
            << field.lastText().toStdString();
        // Puts back the text and selection that the "x" replaced, for the next case.
        select(QStringLiteral("Hello teh world"), 6, 3);
    }
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(sounds.isEmpty());
}

TEST_F(CorrectionsSession, AltSpaceDuringTheRewriteCancelsTheRequest)
{
    ScriptedReply working;
    // The request gets no answer, which keeps the rewrite in progress until the second Alt+Space.
    working.silent = true;
    server.enqueue(working);
    altSpace();
    ASSERT_TRUE(pickerOpen());
    keyboard.tap("Return");
    // Cancelling before the request has arrived would not test that an open connection is dropped.
    ASSERT_TRUE(test::waitUntil([&] { return server.requests().size() == 1; }, 5s));
    EXPECT_EQ(panel.content(), ui::CorrectionPanel::Content::loading);
    altSpace();
    EXPECT_TRUE(panelClosed());
    // The vendor sees its connection closed; nothing is pasted, nothing sounds.
    EXPECT_TRUE(test::waitUntil([&] { return server.openConnections() == 0; }, 5s));
    // Time for a late paste or sound to show itself, as the checks below are for things that must
    // not happen.
    QTest::qWait(300);
    EXPECT_EQ(field.text(), QStringLiteral("Hello teh world"));
    EXPECT_TRUE(sounds.isEmpty());
}

// The cases share one fixture and build on each other: the recorded request and the error sound of
// the first stay in their lists to the end.
TEST_F(CorrectionsSession, RoadsThatEndWithoutAPaste)
{
    // An answer of white space: nothing pasted, the error sound.
    server.enqueue(ScriptedReply::json(200, chatAnswer(QStringLiteral("  \n "))));
    altSpace();
    ASSERT_TRUE(pickerOpen());
    keyboard.tap("Return");
    EXPECT_TRUE(test::waitUntil([&] { return sounds == QStringList{QStringLiteral("Basso")}; }, 10s));
    EXPECT_TRUE(panelClosed());
    EXPECT_EQ(field.text(), QStringLiteral("Hello teh world"));

    // No selection: nothing at all.
    select(QStringLiteral("Hello teh world"), 3, 0);
    altSpace();
    // There is no event to wait for when nothing should happen, so the panel gets a fixed 1.5 s in
    // which it could wrongly appear.
    QTest::qWait(1500);
    EXPECT_FALSE(panel.isVisible());

    // No enabled correction: the hint, and no request.
    const auto all = container->mainContext().fetch<Correction>();
    for (Correction c : *all) {
        c.isEnabled = false;
        container->mainContext().update(c);
    }
    ASSERT_TRUE(container->mainContext().save().has_value());
    // With a selection back in place, the lack of one cannot be what stops the rewrite.
    select(QStringLiteral("Hello teh world"), 6, 3);
    altSpace();
    ASSERT_TRUE(test::waitUntil([&] { return panel.content() == ui::CorrectionPanel::Content::hint; }, 5s));
    keyboard.tap("Escape");
    // The hint has to be gone before the next Alt+Space, which would otherwise close the panel
    // instead of opening it.
    EXPECT_TRUE(panelClosed());

    // No engine: its hint.
    settings->setVendor(std::nullopt);
    // The engine has to finish taking in the removed vendor before the key is pressed.
    test::runTask(engine.reconfigure());
    altSpace();
    ASSERT_TRUE(test::waitUntil([&] { return panel.content() == ui::CorrectionPanel::Content::hint; }, 5s));
    // The one request is that of the white space answer; none of the later cases sent another.
    EXPECT_EQ(server.requests().size(), 1);
}
