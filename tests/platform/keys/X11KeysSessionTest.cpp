// Synthetic keys, the trust check and the private X connections against the
// test session's X server.
#include "core/Log.h"
#include "platform/keys/AccessibilityTrust.h"
#include "platform/keys/X11HotKeyEventSource.h"
#include "platform/keys/X11KeyInjector.h"
#include "platform/x11/X11Support.h"
#include "support/TestSupport.h"
#include "support/X11TestInput.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>
#include <mutex>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef KeyPress

using namespace quilo;
using namespace std::chrono_literals;

namespace {

struct Press {
    int key;
    Qt::KeyboardModifiers modifiers;
    friend bool operator==(const Press&, const Press&) = default;
};

class ChordLog : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            presses.append({key->key(), key->modifiers()});
        }
        return false;
    }
    int count(int key) const
    {
        return int(std::count_if(presses.cbegin(), presses.cend(), [&](const Press& p) { return p.key == key; }));
    }
    QList<Press> presses;
};

class InjectorSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::inTestSession()) << "run under scripts/with-test-session";
        field.installEventFilter(&log);
        ASSERT_TRUE(test::showAndFocus(&field));
    }
    QLineEdit field;
    ChordLog log;
    platform::X11KeyInjector injector;
};

}  // namespace

TEST_F(InjectorSession, PasteChordReachesTheFocusedWindowExactlyOnce)
{
    ASSERT_TRUE(injector.postChord(platform::EditChord::paste, QStringLiteral("SomeEditor")));
    ASSERT_TRUE(test::waitUntil([&] { return log.count(Qt::Key_V) >= 1; }, 5s));
    QTest::qWait(200);
    EXPECT_EQ(log.count(Qt::Key_V), 1);
    const auto v =
        std::find_if(log.presses.cbegin(), log.presses.cend(), [](const Press& p) { return p.key == Qt::Key_V; });
    EXPECT_EQ(v->modifiers, Qt::ControlModifier);
}

TEST_F(InjectorSession, TerminalsGetTheShiftedChords)
{
    ASSERT_TRUE(injector.postChord(platform::EditChord::copy, QStringLiteral("Gnome-terminal")));
    ASSERT_TRUE(test::waitUntil([&] { return log.count(Qt::Key_C) >= 1; }, 5s));
    const auto c =
        std::find_if(log.presses.cbegin(), log.presses.cend(), [](const Press& p) { return p.key == Qt::Key_C; });
    EXPECT_EQ(c->modifiers, Qt::ControlModifier | Qt::ShiftModifier);
}

TEST_F(InjectorSession, CopyToAnUnknownApplicationIsRefused)
{
    EXPECT_FALSE(injector.postChord(platform::EditChord::copy, QString()));
    QTest::qWait(200);
    EXPECT_EQ(log.count(Qt::Key_C), 0);
}

// The modifiers a hand holds on either keyboard (XTest's own, or the X
// server's, as a physical one) are let go for the chord alone: the key typed
// next still has them, and once the hand lets go nothing stays down, nor
// does a later press of the same modifier on XTest's keyboard go missing.
TEST_F(InjectorSession, ModifiersTheUserHoldsAreReleasedForTheChordAloneOnEitherKeyboard)
{
    using Device = test::X11TestKeyboard::Device;
    for (const Device device : {Device::serverKeyboard, Device::xtest, Device::serverKeyboard}) {
        SCOPED_TRACE(device == Device::xtest ? "XTest keyboard" : "Xvfb keyboard");
        test::X11TestKeyboard hand(device);
        ASSERT_TRUE(hand.isValid());
        log.presses.clear();
        hand.press("Alt_L");
        hand.press("Shift_L");
        ASSERT_TRUE(injector.postChord(platform::EditChord::paste, QStringLiteral("SomeEditor")));
        ASSERT_TRUE(test::waitUntil([&] { return log.count(Qt::Key_V) >= 1; }, 5s));
        const auto v =
            std::find_if(log.presses.cbegin(), log.presses.cend(), [](const Press& p) { return p.key == Qt::Key_V; });
        EXPECT_EQ(v->modifiers, Qt::ControlModifier);
        hand.release("Alt_L");
        hand.tap("a");
        ASSERT_TRUE(test::waitUntil([&] { return log.count(Qt::Key_A) >= 1; }, 5s));
        EXPECT_EQ(log.presses.last(), (Press{Qt::Key_A, Qt::ShiftModifier}));
        hand.release("Shift_L");
        ASSERT_TRUE(test::waitUntil([&] { return test::keysDown().isEmpty(); }, 5s))
            << test::keysDown().join(u' ').toStdString();
        test::X11TestKeyboard xtest;
        xtest.chord({"Shift_L"}, "b");
        hand.tap("c");
        ASSERT_TRUE(test::waitUntil([&] { return log.count(Qt::Key_C) >= 1; }, 5s));
        EXPECT_EQ(log.presses.at(log.presses.size() - 2), (Press{Qt::Key_B, Qt::ShiftModifier}));
        EXPECT_EQ(log.presses.last(), (Press{Qt::Key_C, Qt::NoModifier}));
    }
}

// A paste guarded by the offer's window goes out only while that window owns
// the selection.
TEST_F(InjectorSession, AGuardedPasteGoesOutOnlyWhileItsWindowOwnsTheSelection)
{
    QGuiApplication::clipboard()->setText(QStringLiteral("offered"));
    auto connection = platform::x11::Connection::open();
    ASSERT_TRUE(connection.has_value());
    Display* display = connection->display();
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Window offer = XGetSelectionOwner(display, clipboard);
    ASSERT_NE(offer, Window(None));
    const platform::SelectionGuard guard{QByteArrayLiteral("CLIPBOARD"), quint64(offer)};
    ASSERT_TRUE(injector.postChord(platform::EditChord::paste, QStringLiteral("SomeEditor"), 0, guard));
    ASSERT_TRUE(test::waitUntil([&] { return log.count(Qt::Key_V) == 1; }, 5s));
    // Another program's copy.
    const Window other = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, clipboard, other, CurrentTime);
    XSync(display, False);
    EXPECT_FALSE(injector.postChord(platform::EditChord::paste, QStringLiteral("SomeEditor"), 2, guard));
    QTest::qWait(200);
    EXPECT_EQ(log.count(Qt::Key_V), 1);
    EXPECT_EQ(log.count(Qt::Key_Backspace), 0);
    XDestroyWindow(display, other);
    XSync(display, False);
}

TEST_F(InjectorSession, AKeyMadeAModifierAfterTheFirstChordIsReleasedToo)
{
    ASSERT_TRUE(injector.postChord(platform::EditChord::paste, QStringLiteral("SomeEditor")));
    ASSERT_TRUE(test::waitUntil([&] { return log.count(Qt::Key_V) >= 1; }, 5s));

    // Then the user's keyboard set-up turns Pause into a Shift key.
    auto connection = platform::x11::Connection::open();
    ASSERT_TRUE(connection.has_value());
    Display* display = connection->display();
    const KeyCode pause = XKeysymToKeycode(display, XK_Pause);
    ASSERT_NE(pause, 0);
    XModifierKeymap* original = XGetModifierMapping(display);
    XModifierKeymap* changed = XInsertModifiermapEntry(XGetModifierMapping(display), pause, ShiftMapIndex);
    ASSERT_EQ(XSetModifierMapping(display, changed), MappingSuccess);
    XFreeModifiermap(changed);
    XSync(display, False);

    test::X11TestKeyboard keyboard;
    keyboard.press("Pause");
    log.presses.clear();
    ASSERT_TRUE(injector.postChord(platform::EditChord::paste, QStringLiteral("SomeEditor")));
    const bool pasted = test::waitUntil([&] { return log.count(Qt::Key_V) >= 1; }, 5s);
    keyboard.release("Pause");
    XSetModifierMapping(display, original);
    XFreeModifiermap(original);
    XSync(display, False);
    ASSERT_TRUE(pasted);
    const auto v =
        std::find_if(log.presses.cbegin(), log.presses.cend(), [](const Press& p) { return p.key == Qt::Key_V; });
    EXPECT_EQ(v->modifiers, Qt::ControlModifier);
}

TEST_F(InjectorSession, BackspacesDeleteTypedCharacters)
{
    field.setText(QStringLiteral("hello sig "));
    field.end(false);
    ASSERT_TRUE(injector.postBackspaces(4));
    EXPECT_TRUE(test::waitUntil([&] { return field.text() == QStringLiteral("hello "); }, 5s))
        << field.text().toStdString();
}

// While held, the user's keys wait; a BackSpace sent meanwhile reaches the
// field at once, and the release types the held keys in order, each with the
// Shift it was typed with (here pressed before the hold and let go during it).
TEST_F(InjectorSession, KeysTypedWhileHeldComeBackInOrderWithTheirModifiers)
{
    field.setText(QStringLiteral("xy"));
    field.end(false);
    test::X11TestKeyboard keyboard;
    keyboard.press("Shift_L");
    ASSERT_TRUE(injector.holdKeyboard());
    EXPECT_TRUE(injector.holdsKeyboard());
    keyboard.tap("e");
    keyboard.release("Shift_L");
    keyboard.tap("f");
    ASSERT_TRUE(injector.postBackspaces(1));
    keyboard.chord({"Shift_L"}, "g");
    keyboard.tap("h");
    EXPECT_TRUE(test::waitUntil([&] { return field.text() == QStringLiteral("x"); }, 5s)) << field.text().toStdString();
    QTest::qWait(100);
    EXPECT_EQ(field.text(), QStringLiteral("x"));
    ASSERT_TRUE(injector.releaseKeyboard());
    EXPECT_FALSE(injector.holdsKeyboard());
    // And typing after the release goes straight on, with no key left down.
    keyboard.tap("i");
    EXPECT_TRUE(test::waitUntil([&] { return field.text() == QStringLiteral("xEfGhi"); }, 5s))
        << field.text().toStdString();
    EXPECT_FALSE(injector.releaseKeyboard());
}

namespace {

// The modifiers the X server has locked now (Caps Lock's, Num Lock's), as
// another client reads them.
unsigned int lockedModifiers()
{
    auto connection = platform::x11::Connection::open();
    if (!connection) return 0;
    XkbStateRec state{};
    if (XkbGetState(connection->display(), XkbUseCoreKbd, &state) != Success) return 0;
    return state.locked_mods;
}

// The modifier a lock key locks on this server's keyboard.
unsigned int lockModifierOf(const char* keysymName)
{
    auto connection = platform::x11::Connection::open();
    if (!connection) return 0;
    return XkbKeysymToModifiers(connection->display(), XStringToKeysym(keysymName));
}

}  // namespace

// Caps Lock or Num Lock pressed while the keyboard is held: the server locks
// it at the press itself, so it stays as the user set it once the held keys
// are typed again, and a key typed while held and after comes out locked.
TEST_F(InjectorSession, ALockPressedWhileHeldStaysAsTheUserSetIt)
{
    using Device = test::X11TestKeyboard::Device;
    struct Case {
        const char* lock;
        const char* keyWhileHeld;
        const char* keyAfter;
        QString shows;
    } cases[] = {
        {"Caps_Lock", "a", "b", QStringLiteral("AB")},
        {"Num_Lock", "KP_1", "KP_2", QStringLiteral("12")},
    };
    for (const Device device : {Device::xtest, Device::serverKeyboard}) {
        SCOPED_TRACE(device == Device::xtest ? "XTest keyboard" : "Xvfb keyboard");
        test::X11TestKeyboard hand(device);
        ASSERT_TRUE(hand.isValid());
        for (const auto& c : cases) {
            SCOPED_TRACE(c.lock);
            const unsigned int lock = lockModifierOf(c.lock);
            ASSERT_NE(lock, 0u);
            ASSERT_EQ(lockedModifiers() & lock, 0u);
            field.clear();
            ASSERT_TRUE(injector.holdKeyboard());
            hand.tap(c.lock);
            hand.tap(c.keyWhileHeld);
            ASSERT_TRUE(injector.releaseKeyboard());
            hand.tap(c.keyAfter);
            EXPECT_TRUE(test::waitUntil([&] { return field.text().size() >= 2; }, 5s)) << field.text().toStdString();
            EXPECT_EQ(field.text().toStdString(), c.shows.toStdString());
            EXPECT_NE(lockedModifiers() & lock, 0u);
            // As the next test expects it.
            hand.tap(c.lock);
            ASSERT_TRUE(test::waitUntil([&] { return (lockedModifiers() & lock) == 0; }, 5s));
            ASSERT_TRUE(test::waitUntil([&] { return test::keysDown().isEmpty(); }, 5s))
                << test::keysDown().join(u' ').toStdString();
        }
    }
}

// An injector that goes away while it holds the keyboard (the program
// quitting) types what it held first: no key is lost with its connection.
TEST_F(InjectorSession, AnInjectorGoneWhileHoldingTypesWhatItHeld)
{
    field.clear();
    test::X11TestKeyboard keyboard;
    {
        platform::X11KeyInjector holding;
        ASSERT_TRUE(holding.holdKeyboard());
        keyboard.tap("k");
        keyboard.tap("o");
    }
    EXPECT_TRUE(test::waitUntil([&] { return field.text() == QStringLiteral("ko"); }, 5s))
        << field.text().toStdString();
    keyboard.tap("n");
    EXPECT_TRUE(test::waitUntil([&] { return field.text() == QStringLiteral("kon"); }, 5s))
        << field.text().toStdString();
}

// Keys a client gone since left down on XTest's keyboard (a run of the
// program killed while the user held a modifier) are let go at the start: at
// once where no other keyboard holds them, once the hand lets go where one
// does. A key only a hand holds stays down, and typing through XTest keeps
// its capitals.
TEST_F(InjectorSession, KeysLeftDownOnXTestsKeyboardAreLetGoAtTheStart)
{
    {
        test::X11TestKeyboard gone;
        gone.press("Shift_L");
        gone.press("Control_L");
    }
    test::X11TestKeyboard hand(test::X11TestKeyboard::Device::serverKeyboard);
    ASSERT_TRUE(hand.isValid());
    hand.press("Control_L");
    hand.press("Alt_L");
    LogCapture logs;
    injector.releaseKeysLeftDown();
    EXPECT_TRUE(logs.contains(QStringLiteral("let go of 1 key(s) left down on XTest's keyboard")))
        << logs.messages(LogCategory::text).join(u'\n').toStdString();
    QStringList down = test::keysDown();
    EXPECT_FALSE(down.contains(QStringLiteral("XTest's Shift_L"))) << down.join(u' ').toStdString();
    EXPECT_TRUE(down.contains(QStringLiteral("XTest's Control_L"))) << down.join(u' ').toStdString();
    EXPECT_TRUE(down.contains(QStringLiteral("Alt_L"))) << down.join(u' ').toStdString();
    hand.release("Control_L");
    hand.release("Alt_L");
    EXPECT_TRUE(test::waitUntil([] { return test::keysDown().isEmpty(); }, 5s))
        << test::keysDown().join(u' ').toStdString();
    log.presses.clear();
    test::X11TestKeyboard xtest;
    xtest.chord({"Shift_L"}, "b");
    xtest.chord({"Control_L"}, "a");
    ASSERT_TRUE(test::waitUntil([&] { return log.count(Qt::Key_A) >= 1; }, 5s));
    EXPECT_TRUE(log.presses.contains(Press{Qt::Key_B, Qt::ShiftModifier}));
    EXPECT_TRUE(log.presses.contains(Press{Qt::Key_A, Qt::ControlModifier}));
}

namespace {
// Every event the key tap's source reports, kept from the capture thread.
struct StreamLog {
    std::mutex mutex;
    QList<platform::HotKeyEvent> events;
};
class StreamRecorder : public platform::HotKeyEventHandler {
public:
    explicit StreamRecorder(std::shared_ptr<StreamLog> log) : m_log(std::move(log)) {}
    void handle(const platform::HotKeyEvent& event) override
    {
        std::lock_guard lock(m_log->mutex);
        m_log->events.append(event);
    }

private:
    std::shared_ptr<StreamLog> m_log;
};
}  // namespace

// The key stream shows the hold in the X server's order: the keys typed
// before it, the injector's keyboard grab and the hold's mark, the keys it
// held, the release's mark, the held keys typed again, what comes after.
TEST_F(InjectorSession, TheKeyStreamShowsWhereAHoldBeginsAndEnds)
{
    auto log = std::make_shared<StreamLog>();
    platform::X11HotKeyEventSource source;
    ASSERT_TRUE(source.start([log] { return std::make_unique<StreamRecorder>(log); }));
    test::X11TestKeyboard keyboard;
    const quint64 client = injector.markClient();
    ASSERT_NE(client, 0u);
    keyboard.tap("a");
    const auto start = injector.holdKeyboard();
    ASSERT_TRUE(start);
    keyboard.tap("b");
    const auto end = injector.releaseKeyboard();
    ASSERT_TRUE(end);
    keyboard.tap("c");
    const auto stream = [&] {
        std::lock_guard lock(log->mutex);
        QStringList seen;
        for (const auto& event : log->events) {
            if (event.type == platform::HotKeyEvent::Type::keyDown) seen.append(event.text);
            if (event.type != platform::HotKeyEvent::Type::mark || event.markClient != client) continue;
            if (event.markTag == 0)
                seen.append(QStringLiteral("<grab>"));
            else
                seen.append(event.markTag == *start     ? QStringLiteral("<start>")
                                : event.markTag == *end ? QStringLiteral("<end>")
                                                        : QStringLiteral("<other>"));
        }
        return seen.join(u' ');
    };
    EXPECT_TRUE(test::waitUntil([&] { return stream().endsWith(u'c'); }, 5s)) << stream().toStdString();
    EXPECT_EQ(stream().toStdString(), "a <grab> <start> b <end> b c");
    source.stop();
}

TEST(AccessibilityTrustSession, TrustedOnTheTestX11Server)
{
    platform::X11AccessibilityTrust trust;
    const auto status = trust.check();
    EXPECT_TRUE(status.trusted) << status.reason.toStdString();
}

TEST(AccessibilityTrustSession, NotTrustedOnWaylandOrWithoutDisplay)
{
    const QByteArray oldType = qgetenv("XDG_SESSION_TYPE");
    qputenv("XDG_SESSION_TYPE", "wayland");
    auto wayland = platform::X11AccessibilityTrust().check();
    if (oldType.isEmpty())
        qunsetenv("XDG_SESSION_TYPE");
    else
        qputenv("XDG_SESSION_TYPE", oldType);
    EXPECT_FALSE(wayland.trusted);
    EXPECT_TRUE(wayland.reason.contains(QStringLiteral("Wayland")));

    auto noDisplay = platform::X11AccessibilityTrust(":4711").check();
    EXPECT_FALSE(noDisplay.trusted);
    EXPECT_FALSE(noDisplay.reason.isEmpty());
}

TEST(X11ConnectionSession, LostConnectionIsReportedNotFatal)
{
    auto victim = platform::x11::Connection::open();
    auto killer = platform::x11::Connection::open();
    ASSERT_TRUE(victim && killer);
    Display* display = victim->display();
    const Pixmap pixmap = XCreatePixmap(display, DefaultRootWindow(display), 1, 1, 1);
    XSync(display, False);
    EXPECT_FALSE(victim->isBroken());
    XKillClient(killer->display(), pixmap);
    XSync(killer->display(), False);
    XSync(display, False);  // the server has closed this client: Xlib sees the error here
    EXPECT_TRUE(victim->isBroken());
}
