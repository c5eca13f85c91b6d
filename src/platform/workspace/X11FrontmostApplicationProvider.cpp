#include "platform/workspace/X11FrontmostApplicationProvider.h"

#include "core/Log.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quilo::platform {

X11FrontmostApplicationProvider::X11FrontmostApplicationProvider(QByteArray displayName, QObject* parent)
    : FrontmostApplicationProvider(parent), m_displayName(std::move(displayName))
{
    ensureConnection();
}

X11FrontmostApplicationProvider::~X11FrontmostApplicationProvider() = default;

bool X11FrontmostApplicationProvider::ensureConnection()
{
    if (m_connection && !m_connection->isBroken()) return true;
    m_notifier.reset();
    m_connection = x11::Connection::open(m_displayName);
    if (!m_connection) return false;
    Display* display = m_connection->display();
    XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
    XFlush(display);
    m_notifier = std::make_unique<QSocketNotifier>(m_connection->fd(), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &X11FrontmostApplicationProvider::onEvents);
    if (auto app = frontmostApplication()) {
        m_lastId = app->applicationId;
        m_lastClient = app->clientMask;
        m_lastWindow = app->windowId;
    }
    return true;
}

void X11FrontmostApplicationProvider::onEvents()
{
    Display* display = m_connection->display();
    const Atom activeAtom = x11::atom(display, "_NET_ACTIVE_WINDOW");
    bool changed = false;
    while (!m_connection->isBroken() && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == PropertyNotify && event.xproperty.atom == activeAtom) changed = true;
    }
    if (m_connection->isBroken()) {
        m_notifier.reset();
        m_connection.reset();
        return;
    }
    if (!changed) return;
    const auto app = frontmostApplication();
    const QString id = app ? app->applicationId : QString();
    const quint64 client = app ? app->clientMask : 0;
    const quint64 window = app ? app->windowId : 0;
    if (window != m_lastWindow) {
        m_lastWindow = window;
        Q_EMIT activeWindowChanged();
    }
    if (id == m_lastId && client == m_lastClient) return;
    m_lastId = id;
    m_lastClient = client;
    Q_EMIT activeApplicationChanged(id);
}

quint64 X11FrontmostApplicationProvider::clientOf(quint64 windowId) const
{
    if (!m_connection || windowId == 0) return 0;
    return windowId & m_connection->clientMask();
}

std::optional<FrontmostApplication> X11FrontmostApplicationProvider::frontmostApplication()
{
    if (!ensureConnection()) return std::nullopt;
    Display* display = m_connection->display();
    const Window window = x11::activeWindow(display);
    if (window == None) return std::nullopt;
    FrontmostApplication app;
    app.windowId = window;
    app.clientMask = clientOf(window);
    {
        x11::ErrorTrap trap(display);
        XClassHint hint{nullptr, nullptr};
        if (XGetClassHint(display, window, &hint) && trap.sync() == 0) {
            app.applicationId = QString::fromLocal8Bit(hint.res_class ? hint.res_class : "");
        }
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    if (auto pid = x11::readProperty(display, window, x11::atom(display, "_NET_WM_PID"));
        pid && pid->format == 32 && pid->items >= 1)
        app.processId = qint64(*reinterpret_cast<const unsigned long*>(pid->data.constData()));
    if (!app.applicationId.isEmpty()) {
        auto cached = m_names.constFind(app.applicationId);
        if (cached == m_names.cend()) cached = m_names.insert(app.applicationId, desktopEntryName(app.applicationId));
        app.name = cached->isEmpty() ? app.applicationId : *cached;
    }
    return app;
}

namespace {
struct DesktopEntry {
    QString name;
    QString wmClass;
};

std::optional<DesktopEntry> readDesktopEntry(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
    DesktopEntry entry;
    bool inMain = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            if (inMain) break;
            inMain = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMain) continue;
        const auto eq = line.indexOf(u'=');
        if (eq <= 0) continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("Name")) entry.name = value;
        else if (key == QLatin1String("StartupWMClass")) entry.wmClass = value;
    }
    return entry;
}
}  // namespace

QString X11FrontmostApplicationProvider::desktopEntryName(const QString& windowClass)
{
    if (windowClass.isEmpty()) return {};
    QString byId;
    for (const QString& dir : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
        QDirIterator it(dir, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const auto entry = readDesktopEntry(path);
            if (!entry || entry->name.isEmpty()) continue;
            if (entry->wmClass.compare(windowClass, Qt::CaseInsensitive) == 0) return entry->name;
            const QString id = QFileInfo(path).completeBaseName();
            if (byId.isEmpty() && id.compare(windowClass, Qt::CaseInsensitive) == 0) byId = entry->name;
        }
    }
    return byId;
}

}  // namespace quilo::platform
