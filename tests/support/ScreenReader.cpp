/*
 * Reads and operates a process's windows over the AT-SPI bus with blocking D-Bus calls, and gets a
 * test's own process to expose its windows there. accessibilityBus() asks the session bus for the
 * address and opens a named connection. For a read or a press, a Reader is made on that
 * connection, and walkProcess() finds the application by its process id and hands its elements one
 * by one to a visitor. One deadline covers the bus request, the walk and the calls in it. Failures
 * come back as empty values, not as errors.
 */
#include "support/ScreenReader.h"

#include "platform/selection/AtspiObjectRefs.h"
#include "support/OwnProcesses.h"
#include "support/TestSupport.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <initializer_list>
#include <optional>

namespace quilo::test {

namespace {

using Element = platform::AtspiObjectRef;

// Ties the connection to one deadline. The reads below all go through call(), so once the deadline
// has passed they give empty answers at once instead of each waiting on the bus.
class Reader {
public:
    Reader(QDBusConnection bus, QDeadlineTimer deadline) : m_bus(std::move(bus)), m_deadline(deadline) {}

    // An expired deadline, an error reply and a timeout all give nullopt. A reply without
    // arguments gives an empty list, so callers check for both before first().
    std::optional<QList<QVariant>> call(const Element& element, const QString& interface, const QString& method,
                                        const QList<QVariant>& args = {})
    {
        if (m_deadline.hasExpired()) return std::nullopt;
        auto request = QDBusMessage::createMethodCall(element.service, element.path, interface, method);
        request.setArguments(args);
        // The time left can reach 0 between the check above and this line; the call then still
        // gets 1 ms.
        const auto reply = m_bus.call(request, QDBus::Block, int(std::max<qint64>(m_deadline.remainingTime(), 1)));
        if (reply.type() != QDBusMessage::ReplyMessage) return std::nullopt;
        return reply.arguments();
    }

    QList<Element> children(const Element& element)
    {
        // A failed call looks like an element without children, so a walk goes on past an element
        // that has just vanished.
        const auto reply = call(element, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren"));
        return reply && !reply->isEmpty() ? platform::readObjectRefs(reply->first()) : QList<Element>();
    }

    QString name(const Element& element)
    {
        const auto reply = call(element, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                {QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Name")});
        // Properties.Get answers with a variant around the value, which has to be opened before
        // the string can be read.
        return reply && !reply->isEmpty() ? reply->first().value<QDBusVariant>().variant().toString() : QString();
    }

    QString roleName(const Element& element)
    {
        const auto reply = call(element, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetRoleName"));
        return reply && !reply->isEmpty() ? reply->first().toString() : QString();
    }

    // The element's states, as AT-SPI numbers them.
    bool hasStates(const Element& element, std::initializer_list<int> states)
    {
        // One GetState call serves all the states asked for, so they are judged from the same
        // moment.
        const auto reply = call(element, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetState"));
        if (!reply || reply->isEmpty()) return false;
        return std::all_of(states.begin(), states.end(),
                           [&](int state) { return atspiStateSet(reply->first(), state); });
    }

    std::optional<qint64> processOf(const QString& service)
    {
        // The bus daemon itself is asked, as it knows which process owns a connection. Its answer
        // is unsigned, and is widened to compare with Qt's qint64 process ids.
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

namespace {
// Visits the elements of `pid`'s application depth first, bounded (a window
// of a few widgets has tens of elements), until `visit` returns true.
void walkProcess(Reader& reader, qint64 pid, const QDeadlineTimer& deadline,
                 const std::function<bool(const Element&)>& visit)
{
    // The children of the registry's root are the root elements of the applications that joined
    // the bus.
    const Element registry{QStringLiteral("org.a11y.atspi.Registry"),
                           QStringLiteral("/org/a11y/atspi/accessible/root")};
    for (const Element& application : reader.children(registry)) {
        // An empty optional differs from every number, so an application that left before it could
        // be asked is skipped too.
        if (reader.processOf(application.service) != pid) continue;
        QList<Element> stack{application};
        for (int visited = 0; !stack.isEmpty() && visited < 2000 && !deadline.hasExpired(); ++visited) {
            const Element element = stack.takeLast();
            if (visit(element)) return;
            const QList<Element> below = reader.children(element);
            // Pushed last child first, because takeLast() takes from the end: for children A and B
            // the stack gets B, then A, and A's whole subtree is visited before B.
            for (auto it = below.crbegin(); it != below.crend(); ++it) stack.append(*it);
        }
        return;
    }
}
}  // namespace

bool atspiStateSet(const QVariant& getStateAnswer, int state)
{
    // An invalid answer, as from a failed call, has another type and counts as the state not being
    // set.
    if (getStateAnswer.metaType() != QMetaType::fromType<QDBusArgument>()) return false;
    QList<quint32> words;
    const auto argument = getStateAnswer.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        quint32 word = 0;
        argument >> word;
        words.append(word);
    }
    argument.endArray();
    // Each word holds 32 states: state 25 is bit 25 of word 0, state 40 is bit 8 of word 1. A
    // state beyond the words sent counts as not set.
    return state / 32 < words.size() && (words.at(state / 32) & (1u << (state % 32)));
}

std::optional<QDBusConnection> accessibilityBus(std::chrono::milliseconds timeout, const QString& connectionName)
{
    const auto request = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                        QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const auto reply =
        QDBusConnection::sessionBus().call(request, QDBus::Block, int(std::max<qint64>(timeout.count(), 1)));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    const QString address = reply.arguments().first().toString();
    QDBusConnection bus = QDBusConnection::connectToBus(address, connectionName);
    if (!bus.isConnected()) {
        // Qt keeps even a failed connection under its name; without this the next call with that
        // name would get the dead one back.
        QDBusConnection::disconnectFromBus(connectionName);
        return std::nullopt;
    }
    return bus;
}

bool screenReaderHearsThisProcess(std::chrono::milliseconds timeout)
{
    if (QAccessible::isActive()) return true;
    const QDeadlineTimer deadline(timeout);
    // The bus comes up on this first request; the toolkit watches for it.
    if (!accessibilityBus(timeout)) return false;
    auto enable =
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    // Set expects the value inside a variant; a bare boolean would not match its signature.
    enable.setArguments({QStringLiteral("org.a11y.Status"), QStringLiteral("ScreenReaderEnabled"),
                         QVariant::fromValue(QDBusVariant(true))});
    const auto reply =
        QDBusConnection::sessionBus().call(enable, QDBus::Block, int(std::max<qint64>(deadline.remainingTime(), 1)));
    if (reply.type() != QDBusMessage::ReplyMessage) return false;
    // The reply tells only that the flag was set. Whether Qt has acted on it shows in isActive(),
    // waited for with what is left of the timeout.
    return waitUntil([] { return QAccessible::isActive(); },
                     std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 1)));
}

bool rerunWithScreenReader()
{
    static const char* const kAlwaysOn = "QT_LINUX_ACCESSIBILITY_ALWAYS_ON";
    // The variable also marks the child, which stops here and runs the test's body. The same holds
    // for a run that was started with it set.
    if (qEnvironmentVariableIsSet(kAlwaysOn)) return false;
    // Null outside a running test, so this must be called from a test's body.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString name = QString::fromLatin1(test->test_suite_name()) + u'.' + QString::fromLatin1(test->name());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kAlwaysOn), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=") + name, QStringLiteral("--gtest_color=no")});
    if (!child.waitForStarted(10'000) || !child.waitForFinished(240'000)) {
        endProcessTree(child.processId());
        // Lets QProcess reap the killed child and collect its last output for the message below.
        child.waitForFinished(5'000);
        ADD_FAILURE() << "the rerun of " << name.toStdString() << " did not finish:\n" << child.readAll().toStdString();
        return true;
    }
    const QString output = QString::fromUtf8(child.readAll());
    const bool passed = rerunPassed(child, output);
    EXPECT_TRUE(passed) << "with a screen reader, " << name.toStdString() << " gave:\n" << output.toStdString();
    // True after a failed rerun as well: the failure is recorded already, and the caller must not
    // go on to run the body here.
    return true;
}

namespace {
// The names of the process's elements, of those showing on the screen alone
// when `shownOnly`.
QStringList namesOfProcess(qint64 pid, std::chrono::milliseconds timeout, bool shownOnly)
{
    constexpr int kShowing = 25;  // AT-SPI's number of the state
    const QDeadlineTimer deadline(timeout);
    const auto bus = accessibilityBus(std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 1)));
    if (!bus) return {};
    Reader reader(*bus, deadline);
    QStringList names;
    // The name is read first, so an unnamed element costs one call, and the states are read only
    // for shownOnly. A hidden element is left out, but its children are still visited.
    walkProcess(reader, pid, deadline, [&](const Element& element) {
        if (const QString text = reader.name(element);
            !text.isEmpty() && (!shownOnly || reader.hasStates(element, {kShowing})))
            names.append(text);
        return false;
    });
    return names;
}
}  // namespace

QStringList accessibleNamesOfProcess(qint64 pid, std::chrono::milliseconds timeout)
{
    return namesOfProcess(pid, timeout, false);
}

QStringList shownAccessibleNamesOfProcess(qint64 pid, std::chrono::milliseconds timeout)
{
    return namesOfProcess(pid, timeout, true);
}

std::optional<QString> pressAccessibleButton(qint64 pid, const QStringList& names, std::chrono::milliseconds timeout)
{
    // AT-SPI's numbers of the states that matter here.
    constexpr int kEnabled = 8, kShowing = 25;
    const QDeadlineTimer deadline(timeout);
    const auto bus = accessibilityBus(std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 1)));
    if (!bus) return std::nullopt;
    Reader reader(*bus, deadline);
    std::optional<QString> pressed;
    walkProcess(reader, pid, deadline, [&](const Element& element) {
        const QString name = reader.name(element);
        // Ordered to save calls: role and states are asked only of elements whose name matches.
        if (!names.contains(name) || reader.roleName(element) != QStringLiteral("push button")
            || !reader.hasStates(element, {kEnabled, kShowing}))
            return false;
        const auto done =
            reader.call(element, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"), {0});
        // The walk ends at the first matching button even if its press was refused or got no
        // answer in time. The result is then none, so none does not prove that nothing was
        // pressed.
        if (done && !done->isEmpty() && done->first().toBool()) pressed = name;
        return true;
    });
    return pressed;
}

}  // namespace quilo::test
