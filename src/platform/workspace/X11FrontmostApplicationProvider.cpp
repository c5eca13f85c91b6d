/*
 * Tells which application owns the active window and signals when that changes. ensureConnection
 * opens the X connection, asks for property changes of the root window and ties the socket to
 * onEvents, which looks the window up again and compares it with the last one seen. describe
 * collects a window's properties and identify turns them into an application id and name, with a
 * cache in between. Reading replies can pull events off the socket unnoticed, so the look-ups
 * schedule onEvents themselves when they leave events in the queue.
 */
#include "platform/workspace/X11FrontmostApplicationProvider.h"

#include "core/Log.h"

#include <QSocketNotifier>
#include <algorithm>
#include <tuple>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quilo::platform {

X11FrontmostApplicationProvider::X11FrontmostApplicationProvider(QByteArray displayName, QObject* parent)
    : FrontmostApplicationProvider(parent), m_displayName(std::move(displayName))
{
    // A failure here is not final: the look-ups call ensureConnection again.
    ensureConnection();
}

// Defined here because the unique_ptr needs the full QSocketNotifier, which the header only
// declares.
X11FrontmostApplicationProvider::~X11FrontmostApplicationProvider() = default;

bool X11FrontmostApplicationProvider::ensureConnection()
{
    if (m_connection && !m_connection->isBroken()) return true;
    // The notifier watches the old connection's descriptor, so it goes before that connection is
    // replaced.
    m_notifier.reset();
    m_connection = x11::Connection::open(m_displayName);
    if (!m_connection) return false;
    Display* display = m_connection->display();
    XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
    XFlush(display);
    m_notifier = std::make_unique<QSocketNotifier>(m_connection->fd(), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &X11FrontmostApplicationProvider::onEvents);
    // Records the present state as the baseline, so that the first event signals only a real
    // difference. The call comes back into ensureConnection, which returns at once now that the
    // connection is open.
    if (auto app = frontmostApplication()) {
        m_lastId = app->applicationId;
        m_lastClient = app->clientMask;
        m_lastWindow = app->windowId;
    }
    return true;
}

void X11FrontmostApplicationProvider::onEvents()
{
    if (!m_connection) return;
    Display* display = m_connection->display();
    const Atom activeAtom = x11::atom(display, "_NET_ACTIVE_WINDOW");
    bool changed = false;
    // Empties the whole queue first, so a burst of changes costs one look-up.
    while (!m_connection->isBroken() && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == PropertyNotify && event.xproperty.atom == activeAtom) changed = true;
    }
    if (m_connection->isBroken()) {
        // The next look-up opens a new connection through ensureConnection.
        m_notifier.reset();
        m_connection.reset();
        return;
    }
    if (!changed) return;
    const auto app = frontmostApplication();
    const QString id = app ? app->applicationId : QString();
    const quint64 client = app ? app->clientMask : 0;
    const quint64 window = app ? app->windowId : 0;
    // Going from one window to another of the same application and client emits only
    // activeWindowChanged.
    if (window != m_lastWindow) {
        m_lastWindow = window;
        Q_EMIT activeWindowChanged();
    }
    // The client counts too: a second process of the same program has the same id but other client
    // bits, and is reported as a change.
    if (id == m_lastId && client == m_lastClient) return;
    m_lastId = id;
    m_lastClient = client;
    Q_EMIT activeApplicationChanged(id);
}

quint64 X11FrontmostApplicationProvider::clientOf(quint64 windowId) const
{
    if (!m_connection || windowId == 0) return 0;
    // Windows created by one client share these high bits. With a mask that clears the low 21
    // bits, 0x2a00007 gives 0x2a00000.
    return windowId & m_connection->clientMask();
}

std::optional<FrontmostApplication> X11FrontmostApplicationProvider::frontmostApplication()
{
    if (!ensureConnection()) return std::nullopt;
    const Window window = x11::activeWindow(m_connection->display());
    std::optional<FrontmostApplication> app;
    if (window != None) app = describe(window);
    handleQueuedEvents();
    return app;
}

// The call is queued, so listeners are not run from inside a getter, and onEvents, which gets here
// through frontmostApplication, does not recurse.
void X11FrontmostApplicationProvider::handleQueuedEvents()
{
    // Replies read from the socket may have brought events along into Xlib's
    // queue; the socket notifier never fires for those.
    if (m_connection && !m_connection->isBroken() && XQLength(m_connection->display()) > 0)
        QMetaObject::invokeMethod(this, &X11FrontmostApplicationProvider::onEvents, Qt::QueuedConnection);
}

QList<FrontmostApplication> X11FrontmostApplicationProvider::runningApplications()
{
    if (!ensureConnection()) return {};
    Display* display = m_connection->display();
    QList<FrontmostApplication> out;
    const auto list = x11::readProperty(display, DefaultRootWindow(display), x11::atom(display, "_NET_CLIENT_LIST"));
    if (!list || list->format != 32) return out;
    // Xlib hands out format 32 items as unsigned long, which is 8 bytes on 64-bit Linux, not 4.
    const auto* windows = reinterpret_cast<const unsigned long*>(list->data.constData());
    for (unsigned long i = 0; i < list->items; ++i) {
        FrontmostApplication app = describe(windows[i]);
        if (app.applicationId.isEmpty()) continue;
        // The first window in the list stands for its application; ids differing only in case are
        // the same one.
        const bool known = std::any_of(out.begin(), out.end(), [&](const FrontmostApplication& a) {
            return a.applicationId.compare(app.applicationId, Qt::CaseInsensitive) == 0;
        });
        if (!known) out.append(app);
    }
    handleQueuedEvents();
    return out;
}

namespace {
QString textProperty(Display* display, Window window, const char* name)
{
    const auto value = x11::readProperty(display, window, x11::atom(display, name));
    if (!value || value->format != 8) return {};
    // Keeps the text before the first NUL, as a property may carry a terminator or several
    // strings.
    return QString::fromUtf8(value->data).section(QChar(0), 0, 0).trimmed();
}
}  // namespace

FrontmostApplication X11FrontmostApplicationProvider::describe(unsigned long window)
{
    Display* display = m_connection->display();
    FrontmostApplication app;
    app.windowId = window;
    app.clientMask = clientOf(window);
    {
        // The window can be destroyed between being found and being asked, and Xlib's default
        // error handler would end the process.
        x11::ErrorTrap trap(display);
        XClassHint hint{nullptr, nullptr};
        if (XGetClassHint(display, window, &hint) && trap.sync() == 0) {
            app.windowClass = QString::fromLocal8Bit(hint.res_class ? hint.res_class : "");
        }
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    if (auto pid = x11::readProperty(display, window, x11::atom(display, "_NET_WM_PID"));
        pid && pid->format == 32 && pid->items >= 1)
        app.processId = qint64(*reinterpret_cast<const unsigned long*>(pid->data.constData()));
    const WindowIdentity identity{app.windowClass, textProperty(display, window, "_GTK_APPLICATION_ID"),
                                  textProperty(display, window, "_KDE_NET_WM_DESKTOP_FILE")};
    const Identity found = identify(identity);
    app.applicationId = found.id;
    app.name = found.name;
    app.terminalEmulator = found.terminalEmulator;
    return app;
}

X11FrontmostApplicationProvider::Identity X11FrontmostApplicationProvider::identify(const WindowIdentity& window)
{
    if (window.windowClass.isEmpty() && window.gtkApplicationId.isEmpty() && window.kdeDesktopFile.isEmpty()) return {};
    // The NUL separators keep the parts apart: "ab" with "c" and "a" with "bc" give different
    // keys.
    const QString key = window.windowClass + QChar(0) + window.gtkApplicationId + QChar(0) + window.kdeDesktopFile;
    if (auto cached = m_identities.constFind(key); cached != m_identities.cend()) return *cached;
    // A window of an application installed since the last read: read the entries again, at most now and then.
    constexpr qint64 kCatalogueRereadMs = 10'000;
    // Only a key not in the cache gets here. A miss 4 seconds after the last read uses the entries
    // at hand, one after 12 seconds loads them again.
    if (!m_catalogue || !m_catalogueAge.isValid() || m_catalogueAge.elapsed() > kCatalogueRereadMs) {
        m_catalogue = DesktopEntryCatalogue::load();
        m_catalogueAge.start();
    }
    // Without a matching entry the class serves as id and name. If that is empty too, so is the
    // id, and runningApplications leaves the window out.
    Identity result{window.windowClass, window.windowClass};
    if (auto entry = m_catalogue->entryForWindow(window))
        result = {entry->id, entry->name,
                  entry->categories.contains(QStringLiteral("TerminalEmulator"), Qt::CaseInsensitive)};
    m_identities.insert(key, result);
    return result;
}

QString X11FrontmostApplicationProvider::desktopEntryName(const QString& windowClass)
{
    if (windowClass.isEmpty()) return {};
    // Loads the entries on each call, as a static method has no access to the provider's cache.
    const auto entry = DesktopEntryCatalogue::load().entryForWindow({windowClass, {}, {}});
    return entry ? entry->name : QString();
}

}  // namespace quilo::platform
