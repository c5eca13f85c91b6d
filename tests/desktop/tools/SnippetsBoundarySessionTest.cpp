// Snippet expansion on the test session's X server when something else
// happens around the boundary: the program stops for seconds at the paste, the
// user clicks, another window takes the focus, a BackSpace goes down, or
// another program copies, right before the BackSpaces go out or a few
// milliseconds after the boundary. Each ends with the trigger expanded in its
// place or left as typed, and the user's clipboard (or the newer copy) back.
#include "desktop/model/ModelContainer.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/pipeline/ClipboardService.h"
#include "desktop/pipeline/HotKeyManager.h"
#include "desktop/tools/SnippetsService.h"
#include "platform/clipboard/X11Clipboard.h"
#include "platform/keys/X11HotKeyEventSource.h"
#include "platform/keys/X11KeyInjector.h"
#include "platform/workspace/X11FrontmostApplicationProvider.h"
#include "support/ClipboardTools.h"
#include "support/ShellSupport.h"
#include "support/TestReceiver.h"
#include "support/TestSupport.h"
#include "support/X11TestInput.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

#include <X11/Xlib.h>

using namespace quilo;
using namespace std::chrono_literals;
using Device = test::X11TestKeyboard::Device;

namespace {

const char* deviceName(Device device) { return device == Device::xtest ? "XTest keyboard" : "Xvfb keyboard"; }

// The program's key injector, with a hand that acts at the last moment: right
// before the BackSpaces and the paste keys go out, once.
class LastMomentInjector : public platform::X11KeyInjector {
public:
    using X11KeyInjector::postChord;
    std::expected<void, QString> postChord(platform::EditChord chord, const QString& applicationId, int backspacesFirst,
                                           const std::optional<platform::SelectionGuard>& guard) override
    {
        if (backspacesFirst > 0)
            if (auto act = std::exchange(beforeBackspaces, {})) act();
        return X11KeyInjector::postChord(chord, applicationId, backspacesFirst, guard);
    }
    std::function<void()> beforeBackspaces;
};

// Where a click puts the caret at the end of an editor's first line.
void clickFirstLineEnd(XWindowId window)
{
    auto connection = platform::x11::Connection::open();
    if (!connection) return;
    XWindowAttributes attributes{};
    XGetWindowAttributes(connection->display(), window, &attributes);
    test::clickAt(window, attributes.width - 10, 10);
}

// Another program gives the keyboard focus to `window` at once.
void focusWindow(XWindowId window)
{
    auto connection = platform::x11::Connection::open();
    if (!connection) return;
    XSetInputFocus(connection->display(), window, RevertToParent, CurrentTime);
    XSync(connection->display(), False);
}

::testing::AssertionResult isOneOf(const QString& shown, const QStringList& allowed)
{
    if (allowed.contains(shown)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "it reads \"" << shown.toStdString() << "\", not one of \""
                                         << allowed.join(QStringLiteral("\", \"")).toStdString() << "\"";
}

class SnippetsAtTheBoundary : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::inTestSession()) << "run under scripts/with-test-session";
        ASSERT_TRUE(dir.isValid());
        auto opened = ModelContainer::open(dir.path() + QStringLiteral("/QuiloDesktop.sqlite"));
        ASSERT_TRUE(opened.has_value());
        container = std::move(*opened);
        Snippet snippet = Snippet::make(QStringLiteral("sig"), QStringLiteral("Best regards, Ada"));
        container->mainContext().insert(snippet);
        ASSERT_TRUE(container->mainContext().save().has_value());

        // The user's clipboard: several formats, owned by another application.
        ASSERT_TRUE(
            owner.start({.windowClass = QStringLiteral("QuiloSampleOwner"), .noPaste = true, .ownSample = true}));
        ASSERT_TRUE(
            test::waitUntil([&] { return test::xclipTypes().contains(QStringLiteral("application/x-quilo-sample")); }));
        userContent = test::xclipContent();
        ASSERT_FALSE(userContent.value(QStringLiteral("UTF8_STRING")).isEmpty());

        service.setModelContainer(container.get());
        service.connectKeyTap(keyTap);
        keyTap.setup();
        ASSERT_TRUE(keyTap.isTapInstalled());
        // The window manager's word of a new active window comes at its own
        // pace, on a busy machine after keys typed there; the key tap tells of
        // each move of the keyboard focus in its place among the keys, and is
        // what these tests go by.
        QObject::disconnect(&clipboardService.frontmost(), &platform::FrontmostApplicationProvider::activeWindowChanged,
                            &service, nullptr);
    }
    void TearDown() override { keyTap.teardown(); }

    // Starts `window`, or makes it the active one again, and starts typing afresh.
    void startActive(test::TestReceiver& window, const test::TestReceiver::Options& options)
    {
        ASSERT_TRUE(window.start(options));
        activate(window);
    }
    void activate(test::TestReceiver& window)
    {
        ASSERT_TRUE(window.waitActive());
        service.resetBuffer();
    }
    // The editor the user types in, active, and another program's window beside it.
    void startTwoWindows()
    {
        startActive(other, {.windowClass = QStringLiteral("QuiloOtherWindow"), .multiLine = true});
        if (HasFatalFailure()) return;
        other.send(QStringLiteral("set other window "));
        otherWindow = activeWindow();
        ASSERT_NE(otherWindow, 0u);
        startActive(editor, {.windowClass = QStringLiteral("QuiloTestEditor"), .multiLine = true});
        if (HasFatalFailure()) return;
        editorWindow = activeWindow();
    }
    XWindowId activeWindow()
    {
        const auto app = clipboardService.frontmost().frontmostApplication();
        return app ? XWindowId(app->windowId) : 0;
    }
    void type(const char* keys, Device device = Device::xtest)
    {
        test::X11TestKeyboard hand(device);
        for (const QString& key : QString::fromLatin1(keys).split(u' ')) hand.tap(key.toLatin1().constData());
    }
    // Empties the field and the service's buffer, as a fresh line would.
    void freshField(test::TestReceiver& field)
    {
        field.send(QStringLiteral("set "));
        ASSERT_TRUE(test::waitUntil([&] { return field.text().isEmpty(); }, 5s));
        service.resetBuffer();
    }
    // Until the service is done and the field holds still.
    QString settled(test::TestReceiver& field)
    {
        test::waitUntil([&] { return !service.isExpanding(); }, 15s);
        return field.stillText();
    }
    // Every type the user's clipboard had, byte for byte, as xclip reads it.
    void expectUserContentRestored()
    {
        const auto now = test::xclipContent();
        for (auto it = userContent.cbegin(); it != userContent.cend(); ++it) {
            ASSERT_TRUE(now.contains(it.key())) << it.key().toStdString() << " is gone";
            EXPECT_TRUE(now.value(it.key()) == it.value())
                << it.key().toStdString() << " differs: " << now.value(it.key()).size() << " bytes for "
                << it.value().size();
        }
    }

    QTemporaryDir dir;
    std::unique_ptr<ModelContainer> container;
    test::TestReceiver owner;
    QMap<QString, QByteArray> userContent;
    std::shared_ptr<LastMomentInjector> injector = std::make_shared<LastMomentInjector>();
    ClipboardService clipboardService{std::make_shared<platform::X11Clipboard>(), injector,
                                      std::make_shared<platform::X11FrontmostApplicationProvider>()};
    SettingsManager settings;
    SnippetsService service{clipboardService, settings};
    HotKeyManager keyTap{std::make_shared<platform::X11HotKeyEventSource>(),
                         std::make_shared<platform::X11AccessibilityTrust>()};
    test::TestReceiver other, editor;
    XWindowId otherWindow = 0, editorWindow = 0;
};

}  // namespace

// The program stops for 3 s right after it sent the BackSpaces and the paste
// keys (the field stops it as it takes the paste key): the field's request
// waits meanwhile, and is answered with the expansion once the program goes
// on, though the user's clipboard is back by then. A field that pastes at
// once and one that reads the answer later, as terminals and GTK do.
TEST_F(SnippetsAtTheBoundary, StoppedForThreeSecondsAtThePasteTheFieldStillGetsTheExpansion)
{
    struct Case {
        const char* name;
        test::TestReceiver::Options options;
        std::optional<std::chrono::milliseconds> patience;  // how long the field waits for its answer
    } cases[] = {
        {"a Qt field", {.windowClass = QStringLiteral("QuiloTestField")}, 5s},
        {"a field that reads the paste late",
         {.windowClass = QStringLiteral("QuiloTestEditor"), .multiLine = true, .asyncPaste = 300ms},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestReceiver field;
        startActive(field, c.options);
        if (HasFatalFailure()) return;
        field.stopOnPaste(QCoreApplication::applicationPid(), 3s);
        type("h i space s i g space");
        test::waitUntil([&] { return field.text() == QStringLiteral("hi Best regards, Ada "); }, 20s);
        EXPECT_EQ(field.stops(), 1);
        ASSERT_TRUE(test::waitUntil([&] { return field.lastStop().has_value(); }, 10s));
        // A stop that a busy machine drew out past the field's own wait is
        // one the field no longer waits out.
        QStringList allowed{QStringLiteral("hi Best regards, Ada ")};
        if (c.patience && *field.lastStop() >= *c.patience) allowed.append(QStringLiteral("hi "));
        EXPECT_TRUE(isOneOf(settled(field), allowed)) << "stopped " << field.lastStop()->count() << " ms";
        expectUserContentRestored();
    }
}

// Right before the BackSpaces go out, the user clicks elsewhere in the field,
// another window takes the focus, or a BackSpace goes down (and stays down
// past the paste): the trigger is left as typed or expanded in its place, and
// nothing else in either window changes.
TEST_F(SnippetsAtTheBoundary, AClickAFocusChangeOrABackSpaceAtTheLastMomentLeaveTheTriggerOrExpandItInPlace)
{
    startTwoWindows();
    if (HasFatalFailure()) return;

    {
        SCOPED_TRACE("a click on the first line");
        freshField(editor);
        type("k e e p Return h i space");
        ASSERT_TRUE(test::waitUntil([&] { return editor.text() == QStringLiteral("keep\nhi "); }, 5s));
        injector->beforeBackspaces = [&] { clickFirstLineEnd(editorWindow); };
        type("s i g space");
        ASSERT_TRUE(test::waitUntil([&] { return !injector->beforeBackspaces; }, 15s)) << "no paste went out";
        EXPECT_TRUE(
            isOneOf(settled(editor), {QStringLiteral("keep\nhi sig "), QStringLiteral("keep\nhi Best regards, Ada ")}));
    }
    {
        SCOPED_TRACE("another window takes the focus");
        freshField(editor);
        injector->beforeBackspaces = [&] { focusWindow(otherWindow); };
        type("h i space s i g space");
        ASSERT_TRUE(test::waitUntil([&] { return !injector->beforeBackspaces; }, 15s)) << "no paste went out";
        EXPECT_TRUE(isOneOf(settled(editor), {QStringLiteral("hi sig "), QStringLiteral("hi Best regards, Ada ")}));
        EXPECT_EQ(other.text().toStdString(), "other window ");
        activate(editor);
        if (HasFatalFailure()) return;
    }
    for (const Device device : {Device::xtest, Device::serverKeyboard}) {
        SCOPED_TRACE(std::string("a BackSpace held from the ") + deviceName(device));
        freshField(editor);
        test::X11TestKeyboard hand(device);
        ASSERT_TRUE(hand.isValid());
        injector->beforeBackspaces = [&] { hand.press("BackSpace"); };
        type("h i space s i g space", device);
        ASSERT_TRUE(test::waitUntil([&] { return !injector->beforeBackspaces; }, 15s)) << "no paste went out";
        test::waitUntil([&] { return editor.text() != QStringLiteral("hi sig "); }, 2s);
        hand.release("BackSpace");
        test::waitUntil([&] { return !service.isExpanding(); }, 15s);
        hand.tap("x");
        EXPECT_TRUE(isOneOf(settled(editor), {QStringLiteral("hi sigx"), QStringLiteral("hi Best regards, Adax")}));
        EXPECT_TRUE(test::waitUntil([] { return test::keysDown().isEmpty(); }, 5s))
            << test::keysDown().join(u' ').toStdString();
    }
    expectUserContentRestored();
}

// Another window takes the keyboard focus between the boundary and the hold
// of the keyboard (the window manager's word of it is not listened to here,
// as if it came late): the key tap has seen the focus move in its place among
// the keys, and nothing goes to the other window.
TEST_F(SnippetsAtTheBoundary, AFocusChangeBeforeTheKeyboardIsHeldIsSeenInItsPlace)
{
    startTwoWindows();
    if (HasFatalFailure()) return;
    freshField(editor);
    service.setHoldDelay(300ms);
    // Both before this thread's event loop runs again: the service has not seen the boundary yet.
    type("h i space s i g space");
    focusWindow(otherWindow);
    EXPECT_TRUE(isOneOf(settled(editor), {QStringLiteral("hi sig ")}));
    EXPECT_EQ(other.text().toStdString(), "other window ");
}

// The same a few milliseconds after the boundary, as a user's hand does it,
// wherever the expansion is by then: a click, the window manager activating
// another window, a BackSpace. Whether the trigger expands depends on when
// the hand comes; every outcome is the trigger as typed or expanded in its
// place (bench/snippet-hold counts which).
TEST_F(SnippetsAtTheBoundary, AClickAWindowChangeOrABackSpaceRightAfterTheBoundaryLeaveTheTriggerOrExpandItInPlace)
{
    startTwoWindows();
    if (HasFatalFailure()) return;

    enum class Act { click, windowChange, backspace };
    struct Case {
        const char* name;
        Act act;
        const char* before;  // typed before "sig" and its space
        QStringList allowed;
    } cases[] = {
        {"a click on the first line",
         Act::click,
         "k e e p Return h i space",
         {QStringLiteral("keep\nhi sig "), QStringLiteral("keep\nhi Best regards, Ada ")}},
        {"another window activated",
         Act::windowChange,
         "h i space",
         {QStringLiteral("hi sig "), QStringLiteral("hi Best regards, Ada ")}},
        {"a BackSpace",
         Act::backspace,
         "h i space",
         {QStringLiteral("hi sigx"), QStringLiteral("hi Best regards, Adax")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Device device : {Device::xtest, Device::serverKeyboard}) {
            SCOPED_TRACE(deviceName(device));
            for (const int after : {5, 7, 8, 10}) {
                SCOPED_TRACE(after);
                freshField(editor);
                // A click soon after the last one would be a double click, which selects a word.
                if (c.act == Act::click) QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100);
                type(c.before, device);
                // `after` ms after the boundary, the act.
                test::typeThenAct(
                    {QStringLiteral("s"), QStringLiteral("i"), QStringLiteral("g"), QStringLiteral("space")}, device,
                    std::chrono::milliseconds(after), [&](test::X11TestKeyboard& keys) {
                        switch (c.act) {
                        case Act::click: clickFirstLineEnd(editorWindow); break;
                        case Act::windowChange: test::activateFromTaskbar(otherWindow); break;
                        case Act::backspace: keys.tap("BackSpace"); break;
                        }
                        // A key typed after a click may reach the field before it (the
                        // window manager sees each click first): only after a BackSpace.
                        if (c.act != Act::backspace) return;
                        std::this_thread::sleep_for(40ms);
                        keys.tap("x");
                    });
                EXPECT_TRUE(isOneOf(settled(editor), c.allowed));
                if (c.act == Act::windowChange) {
                    EXPECT_EQ(other.text().toStdString(), "other window ");
                    activate(editor);
                    if (HasFatalFailure()) return;
                }
                EXPECT_TRUE(test::waitUntil([] { return test::keysDown().isEmpty(); }, 5s))
                    << test::keysDown().join(u' ').toStdString();
            }
        }
    }
    expectUserContentRestored();
}

// Another program copies right before the BackSpaces go out: its copy is
// never pasted, the trigger stays as typed, and the clipboard keeps the copy.
TEST_F(SnippetsAtTheBoundary, AnotherProgramsCopyAtTheLastMomentIsNeverPastedAndIsKept)
{
    startActive(editor, {.windowClass = QStringLiteral("QuiloTestEditor"), .multiLine = true});
    if (HasFatalFailure()) return;
    freshField(editor);
    bool copied = false;
    injector->beforeBackspaces = [&] { copied = test::xclipCopy("ANOTHER PROGRAM'S TEXT"); };
    type("h i space s i g space m o r e");
    ASSERT_TRUE(test::waitUntil([&] { return !injector->beforeBackspaces; }, 15s)) << "no paste went out";
    ASSERT_TRUE(copied);
    EXPECT_TRUE(isOneOf(settled(editor), {QStringLiteral("hi sig more")}));
    EXPECT_EQ(test::xclipRead(QStringLiteral("UTF8_STRING")), std::optional(QByteArray("ANOTHER PROGRAM'S TEXT")));
}
