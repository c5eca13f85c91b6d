#include "support/ScreenReader.h"

#include "platform/selection/AtspiObjectRefs.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <optional>

namespace quilo::test {

namespace {

using Element = platform::AtspiObjectRef;

class Reader {
public:
    Reader(QDBusConnection bus, QDeadlineTimer deadline) : m_bus(std::move(bus)), m_deadline(deadline) {}

    std::optional<QList<QVariant>> call(const Element& element, const QString& interface, const QString& method,
                                        const QList<QVariant>& args = {})
    {
        if (m_deadline.hasExpired()) return std::nullopt;
        auto request = QDBusMessage::createMethodCall(element.service, element.path, interface, method);
        request.setArguments(args);
        const auto reply = m_bus.call(request, QDBus::Block, int(std::max<qint64>(m_deadline.remainingTime(), 1)));
        if (reply.type() != QDBusMessage::ReplyMessage) return std::nullopt;
        return reply.arguments();
    }

    QList<Element> children(const Element& element)
    {
        const auto reply = call(element, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren"));
        return reply && !reply->isEmpty() ? platform::readObjectRefs(reply->first()) : QList<Element>();
    }

    QString name(const Element& element)
    {
        const auto reply = call(element, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                {QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Name")});
        return reply && !reply->isEmpty() ? reply->first().value<QDBusVariant>().variant().toString() : QString();
    }

    std::optional<qint64> processOf(const QString& service)
    {
        const auto reply =
            call({QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus")},
                 QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"), {service});
        if (!reply || reply->isEmpty()) return std::nullopt;
        return qint64(reply->first().toUInt());
    }

private:
    QDBusConnection m_bus;
    QDeadlineTimer m_deadline;
};

}  // namespace

QStringList accessibleNamesOfProcess(qint64 pid, std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    const auto request = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                        QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const auto reply =
        QDBusConnection::sessionBus().call(request, QDBus::Block, int(std::max<qint64>(deadline.remainingTime(), 1)));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    const QString address = reply.arguments().first().toString();
    static const QString kName = QStringLiteral("quilo-test-screen-reader");
    QDBusConnection bus = QDBusConnection::connectToBus(address, kName);
    if (!bus.isConnected()) {
        QDBusConnection::disconnectFromBus(kName);
        return {};
    }
    Reader reader(bus, deadline);
    QStringList names;
    const Element registry{QStringLiteral("org.a11y.atspi.Registry"),
                           QStringLiteral("/org/a11y/atspi/accessible/root")};
    for (const Element& application : reader.children(registry)) {
        if (reader.processOf(application.service) != pid) continue;
        // Depth first, bounded: a window of a few widgets has tens of elements.
        QList<Element> stack{application};
        for (int visited = 0; !stack.isEmpty() && visited < 2000 && !deadline.hasExpired(); ++visited) {
            const Element element = stack.takeLast();
            if (const QString text = reader.name(element); !text.isEmpty()) names.append(text);
            const QList<Element> below = reader.children(element);
            for (auto it = below.crbegin(); it != below.crend(); ++it) stack.append(*it);
        }
        break;
    }
    return names;
}

}  // namespace quilo::test
