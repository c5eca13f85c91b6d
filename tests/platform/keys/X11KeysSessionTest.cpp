// Synthetic keys, the trust check and the private X connections against the
// test session's X server.
#include "platform/keys/AccessibilityTrust.h"
#include "platform/keys/X11KeyInjector.h"
#include "platform/x11/X11Support.h"
#include "support/TestSupport.h"
#include "support/X11TestInput.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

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

TEST_F(InjectorSession, ModifiersTheUserHoldsAreReleasedFirst)
{
    test::X11TestKeyboard keyboard;
    keyboard.press("Alt_L");
    keyboard.press("Shift_L");
    ASSERT_TRUE(injector.postChord(platform::EditChord::paste, QStringLiteral("SomeEditor")));
    ASSERT_TRUE(test::waitUntil([&] { return log.count(Qt::Key_V) >= 1; }, 5s));
    const auto v =
        std::find_if(log.presses.cbegin(), log.presses.cend(), [](const Press& p) { return p.key == Qt::Key_V; });
    EXPECT_EQ(v->modifiers, Qt::ControlModifier);
    keyboard.release("Shift_L");
    keyboard.release("Alt_L");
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
