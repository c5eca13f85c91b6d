/*
 * Reads another process's user interface over the accessibility bus, the way a screen reader does.
 * ofProcess() finds the application by process id and yields an object holding the bus connection
 * and the application's root element. The other methods send blocking D-Bus calls through call(),
 * which itself goes through ask(), and turn a failed call into an empty, zero or missing value.
 * focused(), find() and outline() build on these to walk the element tree depth first, with limits
 * on the elements visited and on the children followed.
 */
#include "support/AccessibleApplication.h"

#include "support/ScreenReader.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QThread>

#include <atspi/atspi-constants.h>

namespace quilo::test {

namespace {
// This limits a single call. A walk makes several calls for each element, so against a stuck
// application it can take far longer.
constexpr int kCallTimeoutMs = 10'000;
const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");

// Unpacks a (so) structure, a service name and an object path. AT-SPI has a special null path for
// "no object", which becomes nullopt here, so callers never get a reference that leads nowhere.
std::optional<platform::AtspiObjectRef> readObjectRef(const QVariant& answer)
{
    if (answer.metaType() != QMetaType::fromType<QDBusArgument>()) return std::nullopt;
    // Being const matters: it selects the beginStructure() and endStructure() that read, while the
    // non-const ones write.
    const auto arg = answer.value<QDBusArgument>();
    QString service;
    QDBusObjectPath path;
    arg.beginStructure();
    arg >> service >> path;
    arg.endStructure();
    if (service.isEmpty() || path.path() == u"/org/a11y/atspi/null") return std::nullopt;
    return platform::AtspiObjectRef{service, path.path()};
}
}  // namespace

AccessibleApplication::AccessibleApplication(QDBusConnection bus, Element application)
    : m_bus(std::move(bus)), m_application(std::move(application))
{}

// The deadline starts before the bus is looked up, but is tested only after a full round, so even
// a zero timeout looks once. A missing bus ends the search at once, while a failed or empty answer
// from the registry is tried again, since the application may not have registered yet.
std::optional<AccessibleApplication> AccessibleApplication::ofProcess(qint64 pid, std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    auto bus = accessibilityBus(std::chrono::milliseconds(kCallTimeoutMs));
    if (!bus) return std::nullopt;
    // The registry's root is wrapped in the same class just to use call() on it; its children are
    // the registered applications.
    AccessibleApplication registry(
        *bus, {QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root")});
    do {
        const auto reply = registry.call(registry.m_application, kAccessible, QStringLiteral("GetChildren"));
        const QList<Element> applications =
            reply && !reply->isEmpty() ? platform::readObjectRefs(reply->first()) : QList<Element>();
        for (const Element& application : applications) {
            // The bus daemon knows which process owns a service name. It has to be asked on the
            // accessibility bus, as the name belongs to that bus. If the application has left in
            // the meantime the call fails and the entry is passed over.
            const auto owner =
                registry.call({QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus")},
                              QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"),
                              {application.service});
            if (owner && !owner->isEmpty() && qint64(owner->first().toUInt()) == pid)
                return AccessibleApplication(*bus, application);
        }
        QThread::msleep(200);
    } while (!deadline.hasExpired());
    return std::nullopt;
}

// Returns the raw reply, errors included, where call() keeps only the arguments of a success.
// QDBus::Block waits without an event loop, so the calling thread handles no events until the
// answer or the timeout.
QDBusMessage AccessibleApplication::ask(const Element& element, const QString& interface, const QString& method,
                                        const QList<QVariant>& args)
{
    auto request = QDBusMessage::createMethodCall(element.service, element.path, interface, method);
    request.setArguments(args);
    return m_bus.call(request, QDBus::Block, kCallTimeoutMs);
}

// nullopt means that the call failed; an empty list means a success that returned nothing. Callers
// test for both before taking the first value.
std::optional<QList<QVariant>> AccessibleApplication::call(const Element& element, const QString& interface,
                                                           const QString& method, const QList<QVariant>& args)
{
    const QDBusMessage reply = ask(element, interface, method, args);
    if (reply.type() != QDBusMessage::ReplyMessage) return std::nullopt;
    return reply.arguments();
}

int AccessibleApplication::childCount(const Element& element)
{
    const auto reply = call(element, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                            {kAccessible, QStringLiteral("ChildCount")});
    // Properties.Get wraps its value in a D-Bus variant, hence the extra unwrapping. Zero stands
    // for no children and for a failed call alike.
    return reply && !reply->isEmpty() ? reply->first().value<QDBusVariant>().variant().toInt() : 0;
}

std::optional<AccessibleApplication::Element> AccessibleApplication::child(const Element& element, int index)
{
    const auto reply = call(element, kAccessible, QStringLiteral("GetChildAtIndex"), {index});
    if (!reply || reply->isEmpty()) return std::nullopt;
    return readObjectRef(reply->first());
}

QString AccessibleApplication::name(const Element& element)
{
    const auto reply = call(element, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                            {kAccessible, QStringLiteral("Name")});
    return reply && !reply->isEmpty() ? reply->first().value<QDBusVariant>().variant().toString() : QString();
}

QList<AccessibleApplication::Element> AccessibleApplication::children(const Element& element)
{
    const auto reply = call(element, kAccessible, QStringLiteral("GetChildren"));
    return reply && !reply->isEmpty() ? platform::readObjectRefs(reply->first()) : QList<Element>();
}

std::optional<AccessibleApplication::Element> AccessibleApplication::parent(const Element& element)
{
    const auto reply = call(element, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                            {kAccessible, QStringLiteral("Parent")});
    if (!reply || reply->isEmpty()) return std::nullopt;
    // As a property, the reference sits inside a variant and must be taken out first;
    // GetChildAtIndex returns the bare structure.
    return readObjectRef(reply->first().value<QDBusVariant>().variant());
}

QString AccessibleApplication::description(const Element& element)
{
    const auto reply = call(element, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                            {kAccessible, QStringLiteral("Description")});
    return reply && !reply->isEmpty() ? reply->first().value<QDBusVariant>().variant().toString() : QString();
}

// The state set arrives as 32-bit words, the low one first, and is joined so that state n is bit
// n. State 35, for example, is bit 3 of the second word: 8 shifted left by 32 is bit 35. Words
// past the second are ignored, as shifting a 64-bit value by 64 is undefined.
quint64 AccessibleApplication::states(const Element& element)
{
    const auto reply = call(element, kAccessible, QStringLiteral("GetState"));
    if (!reply || reply->isEmpty()) return 0;
    const auto words = qdbus_cast<QList<uint>>(reply->first());
    quint64 bits = 0;
    for (qsizetype i = 0; i < words.size() && i < 2; ++i) bits |= quint64(words[i]) << (32 * i);
    return bits;
}

// Collects the targets of every relation of the given type, in the order they are sent. An empty
// list also stands for a failed call.
QList<AccessibleApplication::Element> AccessibleApplication::related(const Element& element, uint type)
{
    QList<Element> out;
    const auto reply = call(element, kAccessible, QStringLiteral("GetRelationSet"));
    if (!reply || reply->isEmpty() || reply->first().metaType() != QMetaType::fromType<QDBusArgument>()) return out;
    // a(ua(so)): each relation's type and its targets.
    const auto arg = reply->first().value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
        uint relation = 0;
        arg.beginStructure();
        arg >> relation;
        arg.beginArray();
        // The argument is read as a stream, so the targets of other relation types have to be read
        // too before the next relation can be reached.
        while (!arg.atEnd()) {
            QString service;
            QDBusObjectPath path;
            arg.beginStructure();
            arg >> service >> path;
            arg.endStructure();
            if (relation == type) out.append({service, path.path()});
        }
        arg.endArray();
        arg.endStructure();
    }
    arg.endArray();
    return out;
}

// The order of the names must be kept: doAction() uses a name's position as the index it sends.
QStringList AccessibleApplication::actions(const Element& element)
{
    QStringList names;
    const auto reply = call(element, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("GetActions"));
    if (!reply || reply->isEmpty() || reply->first().metaType() != QMetaType::fromType<QDBusArgument>()) return names;
    // a(sss): name, description, key binding.
    const auto arg = reply->first().value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
        QString name, description, keys;
        arg.beginStructure();
        arg >> name >> description >> keys;
        arg.endStructure();
        names << name;
    }
    arg.endArray();
    return names;
}

// Asks for the actions afresh to turn the name into an index; the first match counts. An unknown
// name returns false without any action being called, otherwise the application's own answer is
// returned.
bool AccessibleApplication::doAction(const Element& element, const QString& action)
{
    const int index = int(actions(element).indexOf(action));
    if (index < 0) return false;
    const auto reply = call(element, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"), {index});
    return reply && !reply->isEmpty() && reply->first().toBool();
}

// Walks each active window with a stack of elements and their depths. The best depth is kept
// across windows and must be exceeded to be replaced, so of two equally deep focused elements the
// first one met stays. With a focused list at depth 5 and its focused row at depth 6, the row is
// returned.
std::optional<AccessibleApplication::Element> AccessibleApplication::focused()
{
    std::optional<Element> found;
    // Below the depth 0 of a window, so that a window which is itself focused can be found.
    int foundDepth = -1;
    // Only a window that says it is active holds the focus a screen reader tells.
    for (const Element& window : children(m_application)) {
        if (!has(window, ATSPI_STATE_ACTIVE)) continue;
        QList<std::pair<Element, int>> stack{{window, 0}};
        // The limit of 4000 visits is counted anew for each window and ends the walk even if the
        // tree changes or loops meanwhile.
        for (int visited = 0; !stack.isEmpty() && visited < 4000; ++visited) {
            const auto [element, depth] = stack.takeLast();
            const quint64 bits = states(element);
            // What is not shown holds no focus a screen reader would tell.
            if (!(bits & (quint64(1) << ATSPI_STATE_SHOWING))) continue;
            // A focused list goes on to its focused row: the deepest wins.
            if (depth > foundDepth && (bits & (quint64(1) << ATSPI_STATE_FOCUSED))) {
                found = element;
                foundDepth = depth;
            }
            const int count = childCount(element);
            // The element itself has been considered by now; only its children are left out, each
            // of which would cost further calls.
            if (count > kWalkedChildren) continue;
            // Pushed last to first, because takeLast() then yields child 0 first and the walk
            // follows the order of the tree.
            for (int i = count - 1; i >= 0; --i)
                if (auto below = child(element, i)) stack.append({*below, depth + 1});
        }
    }
    return found;
}

QString AccessibleApplication::describe(const Element& element) { return roleName(element) + u": " + name(element); }

QString AccessibleApplication::roleName(const Element& element)
{
    const auto reply = call(element, kAccessible, QStringLiteral("GetRoleName"));
    return reply && !reply->isEmpty() ? reply->first().toString() : QString();
}

std::optional<QRect> AccessibleApplication::extents(const Element& element)
{
    // Coordinates relative to the screen (ATSPI_COORD_TYPE_SCREEN).
    const auto reply = call(element, QStringLiteral("org.a11y.atspi.Component"), QStringLiteral("GetExtents"), {0u});
    if (!reply || reply->isEmpty() || reply->first().metaType() != QMetaType::fromType<QDBusArgument>())
        return std::nullopt;
    const auto arg = reply->first().value<QDBusArgument>();
    int x = 0, y = 0, width = 0, height = 0;
    arg.beginStructure();
    arg >> x >> y >> width >> height;
    arg.endStructure();
    // An element without a positive width and height has no area to point at, so it counts as
    // having no extents.
    if (width <= 0 || height <= 0) return std::nullopt;
    return QRect(x, y, width, height);
}

std::optional<QString> AccessibleApplication::text(const Element& element)
{
    // From the first character to the end (-1).
    const auto reply = call(element, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"), {0, -1});
    // nullopt means that the text could not be had, for example from an element without the Text
    // interface; an empty text comes back as an empty string.
    if (!reply || reply->isEmpty()) return std::nullopt;
    return reply->first().toString();
}

// Returns the first match in tree order, the application itself included. Unlike focused(), it
// does not look at states, so an element that is not showing can be found as well.
std::optional<AccessibleApplication::Element> AccessibleApplication::find(const QString& roleName, const QString& name)
{
    QList<Element> stack{m_application};
    for (int visited = 0; !stack.isEmpty() && visited < 4000; ++visited) {
        const Element element = stack.takeLast();
        // The name is compared first, so the role is asked for only when the name fits, which
        // saves a call on the other elements. `this->` is needed because the parameters hide the
        // methods of the same names.
        if (this->name(element) == name && this->roleName(element) == roleName) return element;
        const int count = childCount(element);
        if (count > kWalkedChildren) continue;
        for (int i = count - 1; i >= 0; --i)
            if (auto below = child(element, i)) stack.append(*below);
    }
    return std::nullopt;
}

// Gives one line for each element visited, a parent before its children, with two spaces for each
// level: an element at depth 2 is indented by four. It stops after 4000 elements.
QStringList AccessibleApplication::outline()
{
    QStringList lines;
    QList<std::pair<Element, int>> stack{{m_application, 0}};
    for (int visited = 0; !stack.isEmpty() && visited < 4000; ++visited) {
        const auto [element, depth] = stack.takeLast();
        const int count = childCount(element);
        // An element with too many children to follow shows their number, so the gap below it can
        // be seen in the outline.
        lines << QString(depth * 2, QLatin1Char(' ')) + roleName(element) + QStringLiteral(": ") + name(element)
                + (count > kWalkedChildren ? QStringLiteral(" (%1 children)").arg(count) : QString());
        if (count > kWalkedChildren) continue;
        for (int i = count - 1; i >= 0; --i)
            if (auto below = child(element, i)) stack.append({*below, depth + 1});
    }
    return lines;
}

}  // namespace quilo::test
