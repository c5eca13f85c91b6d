/*
 * Claims the watcher name on the session bus, collects the items that register there, and queries
 * the newest one with blocking calls. Most reads start at itemProperty: the icon and tooltip are
 * unpacked from its result, while menu, click and watchMenu first fetch the menu's object path
 * through it. readNode turns the layout reply into a tree that tests then inspect without further
 * bus traffic. watchIcon and watchMenu must run after an item has registered, and their slots then
 * fill the history and counters as signals are dispatched.
 */
#include "support/StatusNotifierHost.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDateTime>
#include <QtEndian>

namespace quilo::test {

namespace {
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");

// "service" or "service/path" as items register themselves.
std::pair<QString, QString> splitService(const QString& registered)
{
    // ":1.42/Tray" splits into ":1.42" and "/Tray", the slash staying with the path; plain ":1.42"
    // gets the default item path.
    const qsizetype slash = registered.indexOf(QLatin1Char('/'));
    if (slash < 0) return {registered, kItemPath};
    return {registered.left(slash), registered.mid(slash)};
}

// Reads one layout node: id, property map, array of children. QDBusArgument is a forward-only
// cursor, so the reads must follow the wire order exactly and each begin needs its matching end.
StatusNotifierHost::MenuNode readNode(const QDBusArgument& arg)
{
    StatusNotifierHost::MenuNode node;
    arg.beginStructure();
    arg >> node.id;
    arg.beginMap();
    while (!arg.atEnd()) {
        QString key;
        QDBusVariant value;
        arg.beginMapEntry();
        arg >> key >> value;
        arg.endMapEntry();
        node.properties.insert(key, value.variant());
    }
    arg.endMap();
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        // Each child arrives wrapped in a variant that holds another structure of the same shape,
        // hence the recursion; a leaf has an empty array and ends it.
        node.children.append(readNode(child.variant().value<QDBusArgument>()));
    }
    arg.endArray();
    arg.endStructure();
    return node;
}
}  // namespace

QString StatusNotifierHost::MenuNode::label() const
{
    QString text = properties.value(QStringLiteral("label")).toString();
    // dbusmenu marks mnemonics with "_" and writes a literal one as "__".
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('_')) {
            // A doubled marker yields one underscore and skips its second half; a lone one yields
            // nothing. "_Save__as" becomes "Save_as".
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('_')) out += QLatin1Char('_'), ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

QList<StatusNotifierHost::MenuNode> StatusNotifierHost::MenuNode::items() const
{
    QList<MenuNode> out;
    for (const MenuNode& child : children)
        if (child.visible()) out.append(child);
    return out;
}

// Looks one level down only, compares labels with the mnemonics already removed, and returns a
// copy of the first match. Hidden entries are never found.
std::optional<StatusNotifierHost::MenuNode> StatusNotifierHost::MenuNode::item(const QString& label) const
{
    for (const MenuNode& child : items())
        if (child.label() == label) return child;
    return std::nullopt;
}

// Describes a single level; for a submenu, call it on that node. The suffix order is fixed, so a
// checked, disabled submenu "Mode" reads "Mode [x] (off) >".
QStringList StatusNotifierHost::MenuNode::outline() const
{
    QStringList lines;
    for (const MenuNode& child : items()) {
        if (child.isSeparator()) {
            lines << QStringLiteral("-");
            continue;
        }
        QString line = child.label();
        if (child.checked()) line += QStringLiteral(" [x]");
        if (!child.enabled()) line += QStringLiteral(" (off)");
        // Goes by the declared property, not by the children present, so a submenu whose entries
        // are still empty is marked too.
        if (child.properties.value(QStringLiteral("children-display")).toString() == QLatin1String("submenu"))
            line += QStringLiteral(" >");
        lines << line;
    }
    return lines;
}

StatusNotifierHost::StatusNotifierHost()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // The object is exported before the name is claimed, so a program that reacts to the name
    // appearing finds the watcher already answering.
    if (!bus.registerObject(
            kWatcherPath, this,
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals | QDBusConnection::ExportAllProperties))
        return;
    // Fails when another process, such as a running desktop panel, owns the name; isValid() then
    // stays false.
    m_valid = bus.registerService(kWatcherService);
}

StatusNotifierHost::~StatusNotifierHost()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(kWatcherService);
    bus.unregisterObject(kWatcherPath);
}

void StatusNotifierHost::RegisterStatusNotifierItem(const QString& service)
{
    // Registering again moves the item to the end instead of duplicating it, which makes it the
    // one itemService() returns.
    m_items.removeAll(service);
    m_items.append(service);
    Q_EMIT StatusNotifierItemRegistered(service);
}

void StatusNotifierHost::RegisterStatusNotifierHost(const QString&) { Q_EMIT StatusNotifierHostRegistered(); }

// Gives none when no item has registered, the call fails or 5 seconds pass without a reply.
std::optional<QVariant> StatusNotifierHost::itemProperty(const QString& name) const
{
    if (m_items.isEmpty()) return std::nullopt;
    const auto [service, path] = splitService(itemService());
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << kItemInterface << name;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    // Get returns its value inside a D-Bus variant, so it is unwrapped once here.
    return reply.arguments().first().value<QDBusVariant>().variant();
}

QImage StatusNotifierHost::icon() const
{
    const auto value = itemProperty(QStringLiteral("IconPixmap"));
    if (!value) return {};
    const QDBusArgument arg = value->value<QDBusArgument>();
    QImage best;
    arg.beginArray();
    while (!arg.atEnd()) {
        int width = 0, height = 0;
        QByteArray data;
        arg.beginStructure();
        arg >> width >> height >> data;
        arg.endStructure();
        // Skips pictures whose byte count does not match their size (24x24 needs 2304 bytes) and
        // those narrower than the best so far. The product is computed in qsizetype so large
        // dimensions do not overflow int.
        if (width <= 0 || height <= 0 || data.size() != qsizetype(width) * height * 4 || width < best.width()) continue;
        QImage image(width, height, QImage::Format_ARGB32);
        // Pixels travel as ARGB32 in network byte order.
        const auto* pixels = reinterpret_cast<const quint32*>(data.constData());
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) image.setPixel(x, y, qFromBigEndian(pixels[y * width + x]));
        best = image;
    }
    arg.endArray();
    return best;
}

QString StatusNotifierHost::toolTipTitle() const
{
    const auto value = itemProperty(QStringLiteral("ToolTip"));
    if (!value) return {};
    const QDBusArgument arg = value->value<QDBusArgument>();
    QString iconName, title, text;
    arg.beginStructure();
    arg >> iconName;
    // The tooltip's pictures are read and dropped, because the title comes after them in the
    // structure.
    arg.beginArray();
    while (!arg.atEnd()) {
        int w, h;
        QByteArray d;
        arg.beginStructure();
        arg >> w >> h >> d;
        arg.endStructure();
    }
    arg.endArray();
    arg >> title >> text;
    arg.endStructure();
    return title;
}

std::optional<StatusNotifierHost::MenuNode> StatusNotifierHost::menu() const
{
    const auto path = itemProperty(QStringLiteral("Menu"));
    if (!path) return std::nullopt;
    const auto [service, itemPath] = splitService(itemService());
    QDBusMessage call = QDBusMessage::createMethodCall(service, path->value<QDBusObjectPath>().path(), kMenuInterface,
                                                       QStringLiteral("GetLayout"));
    // Parent 0 is the root, depth -1 asks for the whole tree, and an empty name list asks for all
    // properties.
    call << 0 << -1 << QStringList();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) return std::nullopt;
    // Argument 0 of the reply is the layout revision; the root node follows it.
    return readNode(reply.arguments().at(1).value<QDBusArgument>());
}

// True means the program answered the event without an error, not that the entry's action has
// finished.
bool StatusNotifierHost::click(int id) const
{
    const auto path = itemProperty(QStringLiteral("Menu"));
    if (!path) return false;
    const auto [service, itemPath] = splitService(itemService());
    QDBusMessage call = QDBusMessage::createMethodCall(service, path->value<QDBusObjectPath>().path(), kMenuInterface,
                                                       QStringLiteral("Event"));
    call << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(QString()))
         << uint(QDateTime::currentSecsSinceEpoch());
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool StatusNotifierHost::watchIcon()
{
    if (m_items.isEmpty()) return false;
    const auto [service, path] = splitService(itemService());
    // The picture shown now becomes the first entry, so later ones can be compared with it.
    m_iconHistory.append(icon());
    return QDBusConnection::sessionBus().connect(service, path, kItemInterface, QStringLiteral("NewIcon"), this,
                                                 SLOT(iconChanged()));
}

// NewIcon carries no picture, so it is fetched again.
void StatusNotifierHost::iconChanged() { m_iconHistory.append(icon()); }

bool StatusNotifierHost::watchMenu()
{
    const auto path = itemProperty(QStringLiteral("Menu"));
    if (!path) return false;
    const QString service = splitService(itemService()).first;
    const QString menuPath = path->value<QDBusObjectPath>().path();
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The slots take the raw message because only its arrival counts, not its arguments.
    return bus.connect(service, menuPath, kMenuInterface, QStringLiteral("LayoutUpdated"), this,
                       SLOT(menuLayoutUpdated(QDBusMessage)))
        && bus.connect(service, menuPath, kMenuInterface, QStringLiteral("ItemsPropertiesUpdated"), this,
                       SLOT(menuItemsUpdated(QDBusMessage)));
}

void StatusNotifierHost::settleMenuMessages()
{
    // Messages from one sender arrive in order: the answer to this call comes
    // after every signal the item sent before it, and those are delivered here.
    (void)itemProperty(QStringLiteral("Menu"));
    // Signals received during the blocking call wait as events for this object's thread; the
    // counters change only once these are dispatched.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Neither counter is ever reset, so compare values from before and after an action.
void StatusNotifierHost::menuLayoutUpdated(const QDBusMessage&) { ++m_layoutUpdates; }
void StatusNotifierHost::menuItemsUpdated(const QDBusMessage&) { ++m_itemUpdates; }

}  // namespace quilo::test
