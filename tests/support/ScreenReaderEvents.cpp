/*
 * Collects the accessibility events that programs send, as a screen reader would hear them, and
 * tells what a given process has said. The constructor opens a connection, connects the slots and
 * registers for the events. The slots sort incoming signals into kinds and pass them to record(),
 * which reads more from the element with blocking calls and appends to m_events. The queries
 * filter that list by process id. Signals arrive only as the event loop turns, so a test calls
 * catchUp() before it relies on the list being complete.
 */
#include "support/ScreenReaderEvents.h"

#include "support/ScreenReader.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusVariant>
#include <QStringList>

namespace quilo::test {

namespace {
// Differs from the default name of accessibilityBus(), so closing this connection leaves the one
// used for reading names open. The destructor closes it by name, so only one of these objects
// should exist at a time.
const QString kConnection = QStringLiteral("quilo-test-screen-reader-events");
const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
// Holds for each call alone. record() makes several in a row, so a program that does not answer
// can hold it up for a multiple of this.
constexpr int kCallTimeoutMs = 5'000;
// AT-SPI's numbers of the roles and the state that matter here.
constexpr uint kRoleAlert = 2, kRoleNotification = 101;
constexpr int kStateShowing = 25;

// The events a screen reader asks for, as it names them.
const QStringList kWanted{
    QStringLiteral("object:state-changed:focused"),
    QStringLiteral("object:state-changed:showing"),
    QStringLiteral("object:property-change:accessible-name"),
    QStringLiteral("object:announcement"),
    QStringLiteral("focus:"),
    QStringLiteral("window:activate"),
    QStringLiteral("window:deactivate"),
};

// An error, a timeout and an empty reply all give an invalid QVariant, which converts to 0 or an
// empty string, so callers can convert the result without checking it.
QVariant answer(const QDBusConnection& bus, const platform::AtspiObjectRef& element, const QString& interface,
                const QString& method, const QList<QVariant>& args = {})
{
    auto request = QDBusMessage::createMethodCall(element.service, element.path, interface, method);
    request.setArguments(args);
    const QDBusMessage reply = bus.call(request, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().first();
}

}  // namespace

// QDBusConnection has no default constructor; until the bus is opened below, m_bus is an
// unconnected one of that name.
ScreenReaderEvents::ScreenReaderEvents() : m_bus(kConnection)
{
    const auto bus = accessibilityBus(std::chrono::seconds(10), kConnection);
    if (!bus) return;
    m_bus = *bus;
    bool connected = true;
    // Empty service, path and signal name match any sender, element and signal of the interface,
    // which is why the slots tell the signals apart by member().
    for (const QString& interface : {QStringLiteral("org.a11y.atspi.Event.Object")})
        connected &= m_bus.connect(QString(), QString(), interface, QString(), this, SLOT(objectEvent(QDBusMessage)));
    connected &= m_bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Focus"), QString(), this,
                               SLOT(focusEvent(QDBusMessage)));
    connected &= m_bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Window"), QString(), this,
                               SLOT(windowEvent(QDBusMessage)));
    if (!connected) return;
    // Registering comes after connecting, so that events sent because of it already find their
    // slots.
    bool registered = true;
    for (const QString& event : kWanted) {
        // The registry takes the event's name alone, or with the properties
        // to send along (newer ones).
        auto request = QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry"),
            QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"));
        request.setArguments({event});
        QDBusMessage reply = m_bus.call(request, QDBus::Block, kCallTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            request.setArguments({event, QStringList(), QString()});
            reply = m_bus.call(request, QDBus::Block, kCallTimeoutMs);
        }
        // One refused event is enough to leave m_listening false, though the remaining ones are
        // still registered.
        registered &= reply.type() == QDBusMessage::ReplyMessage;
    }
    m_listening = registered;
}

ScreenReaderEvents::~ScreenReaderEvents()
{
    // The registry forgets the listener with its connection.
    m_bus.disconnectFromBus(kConnection);
}

void ScreenReaderEvents::objectEvent(const QDBusMessage& message)
{
    // An event carries its detail first, then a number that is 1 or 0 for a state gained or lost.
    // value() gives an empty string or 0 where a message is too short.
    const QString detail = message.arguments().value(0).toString();
    const bool on = message.arguments().value(1).toInt() != 0;
    if (message.member() == u"StateChanged" && detail == u"focused")
        return record(message, QStringLiteral("focus"), on);
    if (message.member() == u"StateChanged" && detail == u"showing")
        return record(message, QStringLiteral("showing"), on);
    if (message.member() == u"PropertyChange" && detail == u"accessible-name")
        return record(message, QStringLiteral("name"), true);
    if (message.member() == u"Announcement") return record(message, QStringLiteral("announcement"), true);
}

// Shares its kind with the focused state change, so a program that sends both for one move of the
// focus is recorded twice.
void ScreenReaderEvents::focusEvent(const QDBusMessage& message) { record(message, QStringLiteral("focus"), true); }

void ScreenReaderEvents::windowEvent(const QDBusMessage& message)
{
    // These two kinds never count as telling a text in tells(); they show up in of() and
    // transcript().
    if (message.member() == u"Activate") record(message, QStringLiteral("activate"), true);
    if (message.member() == u"Deactivate") record(message, QStringLiteral("deactivate"), true);
}

void ScreenReaderEvents::record(const QDBusMessage& message, QString kind, bool on)
{
    Event event;
    event.kind = std::move(kind);
    event.on = on;
    event.element = {message.service(), message.path()};
    // The sender's unique name is not reused on a bus, so its process id is asked once. A failed
    // lookup is kept as 0, and that sender's later events stay under 0 too.
    auto pid = m_pids.find(message.service());
    if (pid == m_pids.end()) {
        const QVariant owner = answer(
            m_bus, {QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus")},
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"), {message.service()});
        pid = m_pids.insert(message.service(), owner.isValid() ? qint64(owner.toUInt()) : 0);
    }
    event.pid = *pid;
    // Only what a screen reader speaks of is read back from the element, and
    // in few calls: the program answers each while it runs on.
    if (event.kind == u"showing" && !event.on) {
        // The element may be gone by now, so it is not asked; role and name stay empty.
        m_events.append(event);
        return;
    }
    // The announced text travels in the signal itself, as its fourth argument, and needs no call.
    if (event.kind == u"announcement")
        event.text = message.arguments().value(3).value<QDBusVariant>().variant().toString();
    // Asked first because it decides how much more is read: a name change outside an alert or
    // notification ends after this one call.
    const uint role = answer(m_bus, event.element, kAccessible, QStringLiteral("GetRole")).toUInt();
    event.alert = role == kRoleAlert || role == kRoleNotification;
    if (event.kind == u"name" && !event.alert) {
        m_events.append(event);
        return;
    }
    event.role = answer(m_bus, event.element, kAccessible, QStringLiteral("GetRoleName")).toString();
    // One property at a time, as a screen reader reads them.
    const auto property = [&](const QString& name) {
        return answer(m_bus, event.element, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                      {kAccessible, name})
            .value<QDBusVariant>()
            .variant()
            .toString();
    };
    event.name = property(QStringLiteral("Name"));
    event.description = property(QStringLiteral("Description"));
    // A rename is told to the user only if the element is on the screen, which the event does not
    // say. The state is the one at the time of this call.
    if (event.kind == u"name")
        event.showing =
            atspiStateSet(answer(m_bus, event.element, kAccessible, QStringLiteral("GetState")), kStateShowing);
    // From 0 to -1 is the whole text.
    if (event.alert)
        event.text =
            answer(m_bus, event.element, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"), {0, -1})
                .toString();
    // QDBus::Block turns no event loop, so no other event is recorded during the calls above, and
    // the list keeps the order of arrival.
    m_events.append(event);
}

void ScreenReaderEvents::catchUp(const platform::AtspiObjectRef& element)
{
    // The answer itself is not used. D-Bus keeps the order of one sender's messages, so once it is
    // here, so are the signals that program sent before it. Other programs are not covered.
    answer(m_bus, element, kAccessible, QStringLiteral("GetRole"));
    // The events that came before the answer are delivered as the loop turns.
    QCoreApplication::processEvents();
}

QList<ScreenReaderEvents::Event> ScreenReaderEvents::of(qint64 pid) const
{
    QList<Event> out;
    for (const Event& event : m_events)
        if (event.pid == pid) out.append(event);
    return out;
}

namespace {
bool tells(const ScreenReaderEvents::Event& event, const QString& text)
{
    const bool says = event.name.contains(text) || event.description.contains(text) || event.text.contains(text);
    // Losing focus or vanishing tells nothing, even when the text matches.
    if (!says || !event.on) return false;
    if (event.kind == u"announcement" || event.kind == u"focus") return true;
    // An alert named "Saved" tells it by appearing, or by taking that name while showing; a plain
    // label that appears with the same name does not.
    return event.alert && (event.kind == u"showing" || (event.kind == u"name" && event.showing));
}
}  // namespace

std::optional<ScreenReaderEvents::Event> ScreenReaderEvents::toldBy(qint64 pid, const QString& text) const
{
    for (const Event& event : of(pid))
        if (tells(event, text)) return event;
    return std::nullopt;
}

int ScreenReaderEvents::timesTold(qint64 pid, const QString& text) const
{
    int times = 0;
    // Counts events, not messages: an alert that appears with the text and is also announced with
    // it adds 2.
    for (const Event& event : of(pid)) times += tells(event, text);
    return times;
}

QString ScreenReaderEvents::transcript(qint64 pid) const
{
    QStringList lines;
    // The strings are filled in by a single arg() call, so a "%1" inside a name stays as it is. A
    // focused button gives: focus push button: "OK"; a vanished element, whose role and name were
    // not read, gives: showing (off) : "".
    for (const Event& event : of(pid))
        lines << QStringLiteral("%1%2 %3: \"%4\"%5%6")
                     .arg(event.kind, event.on ? QString() : QStringLiteral(" (off)"), event.role, event.name,
                          event.description.isEmpty() ? QString() : QStringLiteral(" / \"%1\"").arg(event.description),
                          event.text.isEmpty() || event.text == event.name
                              ? QString()
                              : QStringLiteral(" text \"%1\"").arg(event.text));
    return lines.join(QLatin1Char('\n'));
}

}  // namespace quilo::test
