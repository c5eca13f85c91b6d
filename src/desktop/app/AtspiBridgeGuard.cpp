#include "desktop/app/AtspiBridgeGuard.h"

#include "core/Log.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QXmlStreamReader>
#include <optional>

namespace quilo {

namespace {

// The name Qt's bridge gives its connection to the accessibility bus, and
// the path under which it answers for every element.
const QString kBridgeConnection = QStringLiteral("a11y");
const QString kElementsPath = QStringLiteral("/org/a11y/atspi/accessible");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kIntrospectable = QStringLiteral("org.freedesktop.DBus.Introspectable");

// What an element declares of one of its interfaces.
struct DeclaredInterface {
    QHash<QString, QString> methods;  // name → the signature of the arguments it takes
    QSet<QString> properties;
    QStringList readable;  // in the order declared
    QSet<QString> writable;
};
using Declared = QHash<QString, DeclaredInterface>;

// Reads the interfaces out of the bridge's introspection of an element.
Declared parseIntrospection(const QString& xml)
{
    Declared declared;
    if (xml.trimmed().isEmpty()) return declared;
    // The bridge gives the interfaces alone, the bus wraps them in a node.
    QXmlStreamReader reader(
        xml.contains(QLatin1String("<node")) ? xml : QStringLiteral("<node>") + xml + QStringLiteral("</node>"));
    DeclaredInterface* interface = nullptr;
    QString method;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isEndElement()) {
            if (reader.name() == u"interface") interface = nullptr;
            if (reader.name() == u"method") method.clear();
            continue;
        }
        if (!reader.isStartElement()) continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        const QString name = attributes.value(QLatin1String("name")).toString();
        if (reader.name() == u"interface") {
            interface = &declared[name];
        } else if (!interface) {
            continue;
        } else if (reader.name() == u"method") {
            method = name;
            interface->methods.insert(method, QString());
        } else if (reader.name() == u"arg" && !method.isEmpty()) {
            const auto direction = attributes.value(QLatin1String("direction"));
            if (direction.isEmpty() || direction == u"in")
                interface->methods[method] += attributes.value(QLatin1String("type"));
        } else if (reader.name() == u"property") {
            const auto access = attributes.value(QLatin1String("access"));
            interface->properties.insert(name);
            if (access == u"read" || access == u"readwrite") interface->readable.append(name);
            if (access == u"write" || access == u"readwrite") interface->writable.insert(name);
        }
    }
    return declared;
}

struct Refusal {
    QDBusError::ErrorType error;
    QString message;
};

// The element the bridge answers for at `path`, as it finds it: the
// application at the root, any other by the number that ends its path.
QAccessibleInterface* elementAt(const QString& path)
{
    if (path == kElementsPath + QStringLiteral("/root")) return QAccessible::queryAccessibleInterface(qApp);
    const QStringList parts = path.split(QLatin1Char('/'));
    if (parts.size() != 6) return nullptr;
    bool number = false;
    const QAccessible::Id id = parts.at(5).toUInt(&number);
    return number ? QAccessible::accessibleInterface(id) : nullptr;
}

// The methods whose first argument is the index of one of the element's
// children: the bridge hands it to the element unchecked, and some elements
// (a scroll area's) read past the end of their list of children with it.
bool takesChildIndex(const QString& interface, const QString& member)
{
    static const QSet<QString> accessible{QStringLiteral("GetChildAtIndex")};
    static const QSet<QString> table{QStringLiteral("GetRowAtIndex"), QStringLiteral("GetColumnAtIndex"),
                                     QStringLiteral("GetRowColumnExtentsAtIndex")};
    if (interface == u"org.a11y.atspi.Accessible") return accessible.contains(member);
    if (interface == u"org.a11y.atspi.Table") return table.contains(member);
    return false;
}

// Why `call` must not reach the bridge, if it must not: the bridge takes
// every argument it reads on trust.
std::optional<Refusal> refusal(const Declared& declared, const QDBusMessage& call)
{
    if (declared.isEmpty())
        return Refusal{QDBusError::UnknownObject, QStringLiteral("No element at %1").arg(call.path())};
    const QString member = call.member();
    const QString signature = call.signature();
    if (call.interface() == kProperties) {
        if (member == u"GetAll") {
            if (signature != u"s")
                return Refusal{QDBusError::InvalidArgs, QStringLiteral("GetAll takes (s), not (%1)").arg(signature)};
            const QString asked = call.arguments().constFirst().toString();
            if (!asked.isEmpty() && !declared.contains(asked))
                return Refusal{QDBusError::UnknownInterface, QStringLiteral("No interface %1 here").arg(asked)};
            return std::nullopt;
        }
        if (member != u"Get" && member != u"Set")
            return Refusal{QDBusError::UnknownMethod, QStringLiteral("No method %1 of %2").arg(member, kProperties)};
        const QString wanted = member == u"Get" ? QStringLiteral("ss") : QStringLiteral("ssv");
        if (signature != wanted)
            return Refusal{QDBusError::InvalidArgs,
                           QStringLiteral("%1 takes (%2), not (%3)").arg(member, wanted, signature)};
        const QString of = call.arguments().at(0).toString();
        const QString property = call.arguments().at(1).toString();
        const auto interface = declared.constFind(of);
        if (interface == declared.cend())
            return Refusal{QDBusError::UnknownInterface, QStringLiteral("No interface %1 here").arg(of)};
        // The bridge answers a property by its accessor, Get or Set and the
        // name: one that names a method would run it with the wrong arguments.
        if (!interface->properties.contains(property) && interface->methods.contains(member + property))
            return Refusal{QDBusError::UnknownProperty, QStringLiteral("No property %1 of %2").arg(property, of)};
        if (member == u"Set" && interface->properties.contains(property) && !interface->writable.contains(property))
            return Refusal{QDBusError::PropertyReadOnly,
                           QStringLiteral("Property %1 of %2 is read-only").arg(property, of)};
        return std::nullopt;
    }
    const auto interface = declared.constFind(call.interface());
    if (interface == declared.cend())
        return Refusal{QDBusError::UnknownInterface, QStringLiteral("No interface %1 here").arg(call.interface())};
    const auto method = interface->methods.constFind(member);
    if (method == interface->methods.cend()) {
        // Beside what it declares, the bridge answers a few calls that take
        // nothing (GetInterfaces, a property's reader). A property's setter
        // called so (SetId) would read the value it was not given.
        if (!signature.isEmpty() || member.startsWith(u"Set"))
            return Refusal{QDBusError::UnknownMethod,
                           QStringLiteral("No method %1 (%2) of %3").arg(member, signature, call.interface())};
        return std::nullopt;
    }
    if (*method != signature)
        return Refusal{QDBusError::InvalidArgs,
                       QStringLiteral("%1 takes (%2), not (%3)").arg(member, *method, signature)};
    if (takesChildIndex(call.interface(), member)) {
        const QAccessibleInterface* element = elementAt(call.path());
        const int children = element && element->isValid() ? element->childCount() : 0;
        const int index = call.arguments().constFirst().toInt();
        if (index < 0 || index >= children)
            return Refusal{QDBusError::InvalidArgs,
                           QStringLiteral("%1: no child %2 of %3").arg(member).arg(index).arg(children)};
    }
    return std::nullopt;
}

// Takes the bridge's place on the bus: see guardAccessibilityBridge().
class BridgeGuard : public QDBusVirtualObject {
public:
    explicit BridgeGuard(QDBusVirtualObject* bridge) : QDBusVirtualObject(bridge), m_bridge(bridge) {}

    QDBusVirtualObject* bridge() const { return m_bridge; }

    QString introspect(const QString& path) const override { return m_bridge ? m_bridge->introspect(path) : QString(); }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (!m_bridge) return false;
        if (message.type() != QDBusMessage::MethodCallMessage || message.interface() == kIntrospectable)
            return m_bridge->handleMessage(message, connection);
        const Declared& declared = declaredAt(message.path());
        if (const auto refused = refusal(declared, message)) {
            log(LogCategory::app)
                .debug("AtspiBridgeGuard: refused {}.{} ({}) at {}: {}", pub(message.interface()),
                       pub(message.member()), pub(message.signature()), pub(message.path()), pub(refused->message));
            if (message.isReplyRequired()) connection.send(message.createErrorReply(refused->error, refused->message));
            return true;
        }
        if (message.interface() == kProperties && message.member() == u"GetAll") {
            answerGetAll(declared, message, connection);
            return true;
        }
        return m_bridge->handleMessage(message, connection);
    }

private:
    // An element's declarations, read once for each set of interfaces.
    const Declared& declaredAt(const QString& path)
    {
        const QString xml = m_bridge->introspect(path);
        auto known = m_declared.constFind(xml);
        if (known == m_declared.cend()) known = m_declared.insert(xml, parseIntrospection(xml));
        return *known;
    }

    // Every readable property of the interface asked for (of every interface
    // when none is named), each as the bridge answers a Get of it: the call
    // goes to this process's own name, which the bus library delivers within
    // the process, at once, through this guard.
    static void answerGetAll(const Declared& declared, const QDBusMessage& call, const QDBusConnection& connection)
    {
        const QString asked = call.arguments().constFirst().toString();
        QVariantMap values;
        for (auto interface = declared.cbegin(); interface != declared.cend(); ++interface) {
            if (!asked.isEmpty() && interface.key() != asked) continue;
            for (const QString& property : interface->readable) {
                QDBusMessage get = QDBusMessage::createMethodCall(connection.baseService(), call.path(), kProperties,
                                                                  QStringLiteral("Get"));
                get.setArguments({interface.key(), property});
                const QDBusMessage answer = connection.call(get);
                if (answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty())
                    values.insert(property, answer.arguments().constFirst().value<QDBusVariant>().variant());
            }
        }
        if (call.isReplyRequired()) connection.send(call.createReply(QVariant::fromValue(values)));
    }

    QPointer<QDBusVirtualObject> m_bridge;
    QHash<QString, Declared> m_declared;  // by the introspection they were read from
};

// Puts the guard in the bridge's place, once the bridge is on the bus.
void takeTheBridgesPlace()
{
    QDBusConnection bus(kBridgeConnection);
    if (!bus.isConnected()) return;
    auto* bridge = qobject_cast<QDBusVirtualObject*>(bus.objectRegisteredAt(kElementsPath));
    if (!bridge || dynamic_cast<BridgeGuard*>(bridge)) return;
    // Lives as long as the bridge; the bus forgets it as it goes.
    auto* guard = new BridgeGuard(bridge);
    bus.unregisterObject(kElementsPath);
    if (!bus.registerVirtualObject(kElementsPath, guard, QDBusConnection::SubPath)) {
        delete guard;
        bus.registerVirtualObject(kElementsPath, bridge, QDBusConnection::SubPath);
        log(LogCategory::app).error("AtspiBridgeGuard: could not take the accessibility bridge's place on the bus");
        return;
    }
    log(LogCategory::app).debug("AtspiBridgeGuard: the accessibility bridge's calls are checked");
}

// The bridge comes on the bus right after it turns accessibility on.
class BridgeActivation : public QAccessible::ActivationObserver {
public:
    void accessibilityActiveChanged(bool active) override
    {
        if (active) QTimer::singleShot(0, qApp, &takeTheBridgesPlace);
    }
};

}  // namespace

void guardAccessibilityBridge()
{
    static BridgeActivation* observer = nullptr;
    if (observer || !qApp) return;
    observer = new BridgeActivation;
    QAccessible::installActivationObserver(observer);
    // The bridge may be on already, or come up as the event loop starts.
    QTimer::singleShot(0, qApp, &takeTheBridgesPlace);
}

}  // namespace quilo
