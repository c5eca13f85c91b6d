// The X11 clipboard's answers to requestors, as other clients of the test
// session's X server ask: each requestor is a connection and a window of its
// own, which asks with ConvertSelection and reads the property it is given,
// as a toolkit's paste does.
#include "platform/clipboard/X11Clipboard.h"
#include "platform/x11/X11Support.h"
#include "support/TestSupport.h"

#include <QThread>
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace quilo;
using namespace std::chrono_literals;

namespace {

// Another client that pastes: it asks for a selection dated as it chooses,
// and reads (and deletes) what it was given when it chooses.
class Requestor {
public:
    Requestor() : m_connection(platform::x11::Connection::open())
    {
        if (!m_connection) return;
        Display* display = m_connection->display();
        m_window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(display, m_window, PropertyChangeMask);
        m_property = platform::x11::atom(display, "QUILO_PASTE");
        XSync(display, False);
    }
    bool isValid() const { return m_connection && m_window; }
    // The X client's resource bits, as the clipboard counts requestors.
    quint64 client() const { return m_window & m_connection->clientMask(); }

    // The server's time now, read as ICCCM suggests: from the notice of a
    // change to a property of its own window.
    unsigned long serverTime()
    {
        Display* display = m_connection->display();
        const Atom stamp = platform::x11::atom(display, "QUILO_STAMP");
        XChangeProperty(display, m_window, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XEvent event;
        do XWindowEvent(display, m_window, PropertyChangeMask, &event);
        while (event.xproperty.atom != stamp);
        return event.xproperty.time;
    }
    // Asks for `target` of CLIPBOARD, dated `time`; returns once the server
    // has passed the request on to the owner.
    void ask(const char* target, unsigned long time)
    {
        Display* display = m_connection->display();
        XConvertSelection(display, platform::x11::atom(display, "CLIPBOARD"), platform::x11::atom(display, target),
                          m_property, m_window, time);
        XSync(display, False);
    }
    // The owner's answer (this process's event loop runs meanwhile, so that
    // an owner here can give it); nothing when it refused or gave none in time.
    // The property stays until read().
    std::optional<QByteArray> answer()
    {
        Display* display = m_connection->display();
        XEvent notice{};
        if (!test::waitUntil(
                [&] { return XCheckTypedWindowEvent(display, m_window, SelectionNotify, &notice) == True; }, 10s))
            return std::nullopt;
        if (notice.xselection.property == None) return std::nullopt;
        // The server's notice of the owner's write, queued ahead of the owner's.
        XEvent written;
        while (XCheckTypedWindowEvent(display, m_window, PropertyNotify, &written))
            if (written.xproperty.atom == m_property && written.xproperty.state == PropertyNewValue)
                m_answeredAt = written.xproperty.time;
        const auto value = platform::x11::readProperty(display, m_window, m_property);
        return value ? std::optional(value->data) : std::nullopt;
    }
    // When the last answer was written, by the server's notice of it: what a
    // toolkit that dates a request by the latest event it saw dates the
    // request that follows the answer with.
    unsigned long answeredAt() const { return m_answeredAt; }
    // Deletes the property it was given, as a requestor does once it has read it.
    void read()
    {
        XDeleteProperty(m_connection->display(), m_window, m_property);
        XSync(m_connection->display(), False);
    }

private:
    std::optional<platform::x11::Connection> m_connection;
    Window m_window = 0;
    Atom m_property = 0;
    unsigned long m_answeredAt = 0;
};

platform::ClipboardSnapshot textSnapshot(const QByteArray& text)
{
    platform::ClipboardSnapshot snapshot;
    snapshot.items.append({{{QStringLiteral("UTF8_STRING"), text}}});
    return snapshot;
}

}  // namespace

// The program was stopped, or starved, right after it sent the paste keys:
// the field's request waited, and by the time it is handled the program has
// given the user's clipboard back. A request dated while the offer held the
// clipboard gets the offer's text; one dated later gets what came back.
TEST(X11ClipboardSession, ARequestDatedBeforeTheClipboardCameBackGetsWhatWasOfferedThen)
{
    ASSERT_TRUE(test::inTestSession()) << "run under scripts/with-test-session";
    platform::X11Clipboard clipboard;
    Requestor field;
    ASSERT_TRUE(field.isValid());
    const QString offered = QStringLiteral("Best regards, Ada ✓");
    ASSERT_TRUE(clipboard.offer(std::make_shared<platform::PasteOffer>(offered)));
    for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8"}) {
        SCOPED_TRACE(target);
        // Asked while the offer holds the clipboard, handled only after the
        // clipboard came back (nothing here runs the event loop in between),
        // a millisecond or more later: the server's clock goes by them.
        const unsigned long asked = field.serverTime();
        field.ask(target, asked);
        while (field.serverTime() == asked) QThread::msleep(1);
        ASSERT_TRUE(clipboard.restore(textSnapshot("the user's own text")));
        EXPECT_EQ(field.answer(), std::optional(offered.toUtf8()));
        field.read();
        ASSERT_TRUE(clipboard.offer(std::make_shared<platform::PasteOffer>(offered)));
    }
    // A toolkit asks for the targets first, and for the text once it has
    // them, dating that request by the answer it got; a new paste asks anew.
    const auto toldTargetsLate = [&] {
        const unsigned long asked = field.serverTime();
        field.ask("TARGETS", asked);
        while (field.serverTime() == asked) QThread::msleep(1);
        EXPECT_TRUE(clipboard.restore(textSnapshot("the user's own text")));
        EXPECT_TRUE(field.answer().has_value());
        field.read();
    };
    toldTargetsLate();
    field.ask("UTF8_STRING", field.answeredAt());
    EXPECT_EQ(field.answer(), std::optional(offered.toUtf8()));
    field.read();
    field.ask("TARGETS", field.serverTime());
    ASSERT_TRUE(field.answer().has_value());
    field.read();
    field.ask("UTF8_STRING", field.serverTime());
    EXPECT_EQ(field.answer(), std::optional(QByteArray("the user's own text")));
    field.read();
    // A window that asked only for the targets (to offer its Paste, say)
    // and pastes later, asking for the text at once, pastes what came back.
    ASSERT_TRUE(clipboard.offer(std::make_shared<platform::PasteOffer>(offered)));
    toldTargetsLate();
    const unsigned long later = field.serverTime();
    while (field.serverTime() == later) QThread::msleep(1);
    field.ask("UTF8_STRING", field.serverTime());
    EXPECT_EQ(field.answer(), std::optional(QByteArray("the user's own text")));
    field.read();
}

// The field the paste keys went to was stalled past the paste's wait, and
// asks only once the clipboard came back, dating its request with whatever
// it saw last: the change, or keys typed meanwhile. Its paste, the first
// one it asks for, gets the offer's text, never the user's clipboard; its
// next paste, and any other client, get what came back. Where the keys never
// went out, nobody's request is owed the offer.
TEST(X11ClipboardSession, TheFieldThePasteKeysWentToGetsTheOfferHoweverLateItAsks)
{
    ASSERT_TRUE(test::inTestSession()) << "run under scripts/with-test-session";
    platform::X11Clipboard clipboard;
    Requestor field, manager;
    ASSERT_TRUE(field.isValid() && manager.isValid());
    const QString offered = QStringLiteral("Best regards, Ada ✓");
    const std::optional<QByteArray> userText(QByteArray("the user's own text"));
    struct Case {
        const char* name;
        bool keysWentOut;
        bool undated;  // the field's paste names no time (CurrentTime)
    } cases[] = {
        {"the paste keys went out", true, false},
        {"the paste keys went out, a paste without a date", true, true},
        {"the paste keys did not go out", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto offer = std::make_shared<platform::PasteOffer>(offered);
        ASSERT_TRUE(clipboard.offer(offer));
        offer->expectRequestFrom(field.client());
        if (!c.keysWentOut) offer->expectNoRequest();
        ASSERT_TRUE(clipboard.restore(textSnapshot(*userText)));
        // Asked well after the clipboard came back.
        const unsigned long back = field.serverTime();
        while (field.serverTime() == back) QThread::msleep(1);
        manager.ask("UTF8_STRING", manager.serverTime());
        EXPECT_EQ(manager.answer(), userText);
        manager.read();
        field.ask("TARGETS", c.undated ? CurrentTime : field.serverTime());
        ASSERT_TRUE(field.answer().has_value());
        field.read();
        field.ask("UTF8_STRING", c.undated ? CurrentTime : field.serverTime());
        EXPECT_EQ(field.answer(), c.keysWentOut ? std::optional(offered.toUtf8()) : userText);
        field.read();
        field.ask("UTF8_STRING", field.serverTime());
        EXPECT_EQ(field.answer(), userText);
        field.read();
    }
}

// A clipboard manager (or any other client) asks for the text between the
// field's request and its read: the offer is taken when the field has read
// its answer, not when the other client has, nor never.
TEST(X11ClipboardSession, AnotherClientAskingBetweenTheFieldsRequestAndItsReadLeavesTheFieldsReadTold)
{
    ASSERT_TRUE(test::inTestSession()) << "run under scripts/with-test-session";
    platform::X11Clipboard clipboard;
    Requestor field, manager;
    ASSERT_TRUE(field.isValid() && manager.isValid());
    auto offer = std::make_shared<platform::PasteOffer>(QStringLiteral("pasted text"));
    ASSERT_TRUE(clipboard.offer(offer));
    offer->expectRequestFrom(field.client());

    field.ask("UTF8_STRING", field.serverTime());
    ASSERT_EQ(field.answer(), std::optional(QByteArray("pasted text")));
    ASSERT_TRUE(offer->requested());
    manager.ask("UTF8_STRING", manager.serverTime());
    ASSERT_EQ(manager.answer(), std::optional(QByteArray("pasted text")));
    manager.read();
    // Every notice the server sent before this is handled.
    clipboard.changes();
    EXPECT_FALSE(offer->taken()) << "the field has not read its answer yet";
    field.read();
    EXPECT_TRUE(test::waitUntil(
        [&] {
            clipboard.changes();
            return offer->taken();
        },
        5s));
}
