#include "platform/selection/LinuxSelectedTextSource.h"

#include "core/Async.h"
#include "platform/selection/AtspiObjectRefs.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <mutex>

#include <atspi/atspi-constants.h>

namespace quilo::platform {

namespace {

constexpr auto kRegistryService = "org.a11y.atspi.Registry";
constexpr auto kRootPath = "/org/a11y/atspi/accessible/root";
constexpr auto kAccessibleInterface = "org.a11y.atspi.Accessible";
constexpr auto kTextInterface = "org.a11y.atspi.Text";

using ElementRef = AtspiObjectRef;

// The accessibility bus is a bus of its own; its address comes from the
// session bus. Reconnected when it went away.
std::optional<QDBusConnection> accessibilityBus(int timeoutMs)
{
    static std::mutex mutex;
    static const QString kName = QStringLiteral("quilo-a11y");
    std::lock_guard lock(mutex);
    QDBusConnection existing(kName);
    if (existing.isConnected()) return existing;
    QDBusConnection::disconnectFromBus(kName);
    const auto request = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                        QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const auto reply = QDBusConnection::sessionBus().call(request, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    const QString address = reply.arguments().first().toString();
    if (address.isEmpty()) return std::nullopt;
    auto bus = QDBusConnection::connectToBus(address, kName);
    if (!bus.isConnected()) {
        QDBusConnection::disconnectFromBus(kName);
        return std::nullopt;
    }
    return bus;
}

class Search {
public:
    Search(QDBusConnection bus, QDeadlineTimer deadline, std::chrono::milliseconds callTimeout)
        : m_bus(std::move(bus)), m_deadline(deadline), m_callTimeout(callTimeout)
    {}

    bool expired() const { return m_deadline.hasExpired(); }

    std::optional<QList<QVariant>> call(const ElementRef& ref, const char* interface, const char* method,
                                        const QList<QVariant>& args = {})
    {
        if (expired()) return std::nullopt;
        auto request = QDBusMessage::createMethodCall(ref.service, ref.path, QString::fromLatin1(interface),
                                                      QString::fromLatin1(method));
        request.setArguments(args);
        const int timeout = int(std::min<qint64>(m_deadline.remainingTime(), m_callTimeout.count()));
        const auto reply = m_bus.call(request, QDBus::Block, std::max(timeout, 1));
        if (reply.type() != QDBusMessage::ReplyMessage) return std::nullopt;
        return reply.arguments();
    }

    QList<ElementRef> children(const ElementRef& ref)
    {
        const auto reply = call(ref, kAccessibleInterface, "GetChildren");
        return reply && !reply->isEmpty() ? readObjectRefs(reply->first()) : QList<ElementRef>();
    }

    quint64 states(const ElementRef& ref)
    {
        const auto reply = call(ref, kAccessibleInterface, "GetState");
        if (!reply || reply->isEmpty()) return 0;
        const auto words = qdbus_cast<QList<uint>>(reply->first());
        quint64 bits = 0;
        for (qsizetype i = 0; i < words.size() && i < 2; ++i) bits |= quint64(words[i]) << (32 * i);
        return bits;
    }

    uint role(const ElementRef& ref)
    {
        const auto reply = call(ref, kAccessibleInterface, "GetRole");
        return reply && !reply->isEmpty() ? reply->first().toUInt() : 0;
    }

    std::optional<uint> processOf(const QString& service)
    {
        const auto reply = call({QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus")},
                                "org.freedesktop.DBus", "GetConnectionUnixProcessID", {service});
        if (!reply || reply->isEmpty()) return std::nullopt;
        return reply->first().toUInt();
    }

    // Depth-first through showing elements; windows marked active first.
    std::optional<ElementRef> focusedElement(const ElementRef& application)
    {
        QList<ElementRef> stack;
        auto windows = children(application);
        std::stable_partition(windows.begin(), windows.end(),
                              [&](const ElementRef& w) { return !(states(w) & (1ull << ATSPI_STATE_ACTIVE)); });
        stack = windows;  // active windows end up on top of the stack
        int visited = 0;
        while (!stack.isEmpty() && !expired() && visited++ < LinuxSelectedTextSource::kMaxVisitedElements) {
            const ElementRef element = stack.takeLast();
            const quint64 bits = states(element);
            if (bits & (1ull << ATSPI_STATE_FOCUSED)) return element;
            if (!(bits & (1ull << ATSPI_STATE_SHOWING))) continue;
            auto kids = children(element);
            for (auto it = kids.crbegin(); it != kids.crend(); ++it) stack.append(*it);
        }
        return std::nullopt;
    }

private:
    QDBusConnection m_bus;
    QDeadlineTimer m_deadline;
    std::chrono::milliseconds m_callTimeout;
};

}  // namespace

LinuxSelectedTextSource::LinuxSelectedTextSource(Bounds bounds)
    : m_bounds(bounds), m_converter(std::make_shared<x11::SelectionConverter>())
{}

namespace {
std::optional<ElementRef> applicationOf(Search& search, qint64 processId)
{
    for (const auto& app : search.children({QString::fromLatin1(kRegistryService), QString::fromLatin1(kRootPath)})) {
        if (search.expired()) break;
        if (auto pid = search.processOf(app.service); pid && qint64(*pid) == processId) return app;
    }
    return std::nullopt;
}
}  // namespace

SelectedTextSource::FocusedField LinuxSelectedTextSource::readFocusedField(qint64 processId, int charactersBeforeCaret,
                                                                           Bounds bounds)
{
    FocusedField field;
    const QDeadlineTimer deadline(bounds.search);
    auto bus = accessibilityBus(int(bounds.call.count()));
    if (!bus) return field;
    Search search(*bus, deadline, bounds.call);
    const auto application = applicationOf(search, processId);
    if (!application) return field;
    const auto focused = search.focusedElement(*application);
    if (!focused) return field;
    const auto caret = search.call(*focused, "org.freedesktop.DBus.Properties", "Get",
                                   {QString::fromLatin1(kTextInterface), QStringLiteral("CaretOffset")});
    if (!caret || caret->isEmpty()) return field;
    field.found = true;
    const int end = caret->first().value<QDBusVariant>().variant().toInt();
    if (end < 0 || charactersBeforeCaret <= 0) return field;
    const auto text = search.call(*focused, kTextInterface, "GetText", {std::max(0, end - charactersBeforeCaret), end});
    if (text && !text->isEmpty()) field.beforeCaret = text->first().toString();
    return field;
}

SelectedTextSource::Accessible LinuxSelectedTextSource::readAccessibleSelection(qint64 processId, Bounds bounds)
{
    const QDeadlineTimer deadline(bounds.search);
    auto bus = accessibilityBus(int(bounds.call.count()));
    if (!bus) return {std::nullopt, QStringLiteral("no accessibility bus")};
    Search search(*bus, deadline, bounds.call);

    const std::optional<ElementRef> application = applicationOf(search, processId);
    if (!application) return {std::nullopt, QStringLiteral("the application is not on the accessibility bus")};
    const auto focused = search.focusedElement(*application);
    if (!focused)
        return {std::nullopt, search.expired() ? QStringLiteral("time-out") : QStringLiteral("no focused element")};
    const auto noText = [](const char* why) { return Accessible{std::nullopt, QString::fromLatin1(why), true}; };
    const auto nothingSelected = [](const char* why) {
        return Accessible{std::nullopt, QString::fromLatin1(why), true, true};
    };
    if (search.role(*focused) == ATSPI_ROLE_PASSWORD_TEXT) return nothingSelected("password field");

    const auto count = search.call(*focused, kTextInterface, "GetNSelections");
    if (!count || count->isEmpty()) return noText("the focused element has no text");
    if (count->first().toInt() < 1) return nothingSelected("no text selection");
    const auto range = search.call(*focused, kTextInterface, "GetSelection", {0});
    if (!range || range->size() < 2) return noText("the selection could not be read");
    const int start = range->at(0).toInt();
    const int end = range->at(1).toInt();
    if (end <= start) return nothingSelected("no text selection");
    const auto text = search.call(*focused, kTextInterface, "GetText", {start, end});
    if (!text || text->isEmpty()) return noText("the selected text could not be read");
    return {text->first().toString(), {}, true};
}

QCoro::Task<SelectedTextSource::Accessible> LinuxSelectedTextSource::accessibleSelection(qint64 processId)
{
    // Named, not a temporary: GCC 12 destroys lambda temporaries of a
    // co_await expression twice.
    auto work = [processId, bounds = m_bounds] { return readAccessibleSelection(processId, bounds); };
    co_return co_await runWaiting(std::move(work));
}

QCoro::Task<SelectedTextSource::FocusedField> LinuxSelectedTextSource::focusedField(qint64 processId,
                                                                                    int charactersBeforeCaret)
{
    auto work = [processId, charactersBeforeCaret, bounds = m_bounds] {
        return readFocusedField(processId, charactersBeforeCaret, bounds);
    };
    co_return co_await runWaiting(std::move(work));
}

QCoro::Task<quint64> LinuxSelectedTextSource::primaryOwner()
{
    auto work = [converter = m_converter] { return quint64(converter->owner("PRIMARY")); };
    co_return co_await runWaiting(std::move(work));
}

QCoro::Task<std::optional<QString>> LinuxSelectedTextSource::primaryText()
{
    auto work = [converter = m_converter] { return converter->text("PRIMARY", kPrimaryTimeout); };
    co_return co_await runWaiting(std::move(work));
}

}  // namespace quilo::platform
