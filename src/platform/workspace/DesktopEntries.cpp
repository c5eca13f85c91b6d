/*
 * Turns .desktop files into a list of application entries and finds the entry that a window or a
 * stored id belongs to. Loading walks the folders in the given order, derives an id from each
 * file's relative path, and lets the first file with an id claim it before its content is parsed.
 * Lookups scan the list from the front and return a copy of the first match. A window is matched
 * by its explicit hints first and by its class last, and applicationIdFor falls back to the class
 * itself.
 */
#include "platform/workspace/DesktopEntries.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <algorithm>

namespace quilo::platform {

namespace {
constexpr qint64 kMaxEntryFileSize = 1 << 20;  // entries are a few kilobytes; never read a huge file whole

// The escapes a desktop-entry string value may hold.
QString unescape(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A backslash at the very end has nothing to escape and is kept.
        if (c != u'\\' || i + 1 == value.size()) {
            out.append(c);
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 's': out.append(u' '); break;
        case 'n': out.append(u'\n'); break;
        case 't': out.append(u'\t'); break;
        case 'r': out.append(u'\r'); break;
        case '\\': out.append(u'\\'); break;
        // An unknown escape keeps both its characters, so \x stays \x.
        default: out.append(c).append(next); break;
        }
    }
    return out;
}

// Only the lower-case word counts; "True" and "1" are false.
bool isTrue(const QString& value) { return value.trimmed() == QLatin1String("true"); }

QString stripDesktopSuffix(QString id)
{
    if (id.endsWith(QLatin1String(".desktop"), Qt::CaseInsensitive)) id.chop(8);
    return id;
}
}  // namespace

std::optional<DesktopEntry> readDesktopEntry(const QString& path, const QString& id)
{
    QFile file(path);
    // The size is checked before opening, and the read below is capped as well, so the limit holds
    // even if the file grows in between. A missing file has size 0 and fails at open.
    if (file.size() > kMaxEntryFileSize || !file.open(QIODevice::ReadOnly)) return std::nullopt;
    return parseDesktopEntry(file.read(kMaxEntryFileSize), path, id);
}

// Keys count only inside [Desktop Entry]: groups before it are passed over, and the next group
// header after it ends the parsing. When a key is repeated, the last value wins.
std::optional<DesktopEntry> parseDesktopEntry(const QByteArray& content, const QString& path, const QString& id)
{
    DesktopEntry entry;
    entry.id = id;
    entry.path = path;
    bool inMain = false;
    bool sawMain = false;
    bool hidden = false;
    for (const QByteArray& rawLine : content.split('\n')) {
        // Trimming also removes the carriage return of files with CRLF line ends.
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        if (line.startsWith(u'[')) {
            if (inMain) break;  // the main group is over; actions follow
            inMain = line == QLatin1String("[Desktop Entry]");
            sawMain = sawMain || inMain;
            continue;
        }
        if (!inMain) continue;
        const auto eq = line.indexOf(u'=');
        // Skips lines without "=" (-1) and lines with nothing before it (0).
        if (eq <= 0) continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        // Keys are compared whole, so a localised "Name[de]" does not replace the plain Name.
        if (key == QLatin1String("Name"))
            entry.name = unescape(value);
        else if (key == QLatin1String("Icon"))
            entry.icon = unescape(value);
        else if (key == QLatin1String("StartupWMClass"))
            entry.startupWMClass = unescape(value);
        else if (key == QLatin1String("NoDisplay"))
            entry.noDisplay = isTrue(value);
        else if (key == QLatin1String("Hidden"))
            hidden = isTrue(value);
        else if (key == QLatin1String("Categories"))
            entry.categories = unescape(value).split(u';', Qt::SkipEmptyParts);
    }
    if (!sawMain || hidden || entry.name.isEmpty()) return std::nullopt;
    return entry;
}

QStringList DesktopEntryCatalogue::applicationFolders()
{
    return QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
}

DesktopEntryCatalogue DesktopEntryCatalogue::fromEntries(QList<DesktopEntry> entries)
{
    DesktopEntryCatalogue catalogue;
    catalogue.m_entries = std::move(entries);
    return catalogue;
}

DesktopEntryCatalogue DesktopEntryCatalogue::load(const QStringList& folders)
{
    QList<DesktopEntry> entries;
    QSet<QString> seen;  // ids, as found (the desktop-file id is case-sensitive)
    for (const QString& folder : folders) {
        const QDir root(folder);
        if (!root.exists()) continue;
        QList<QPair<QString, QString>> found;  // id, path
        QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // The desktop-file id: the path below the folder with "/" turned into "-".
            const QString id = stripDesktopSuffix(root.relativeFilePath(path).replace(u'/', u'-'));
            // A file kde/dolphin.desktop below the folder arrives here with the id kde-dolphin.
            found.append({id, path});
        }
        // The iterator promises no order. Sorting by id and then path makes the result repeatable,
        // also when two files share an id: a-b.desktop and a/b.desktop both give "a-b", and the
        // first of these wins.
        std::sort(found.begin(), found.end());
        for (const auto& [id, path] : found) {
            if (seen.contains(id)) continue;
            seen.insert(id);  // a Hidden entry shadows the same id further down too
            // A file that cannot be read or has no Name adds no entry, yet its id stays taken.
            if (auto entry = readDesktopEntry(path, id)) entries.append(std::move(*entry));
        }
    }
    return fromEntries(std::move(entries));
}

QList<DesktopEntry> DesktopEntryCatalogue::visibleEntries() const
{
    QList<DesktopEntry> out;
    for (const DesktopEntry& e : m_entries)
        if (!e.noDisplay) out.append(e);
    // Stable, so entries with equal names keep their catalogue order.
    std::stable_sort(out.begin(), out.end(), [](const DesktopEntry& a, const DesktopEntry& b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    return out;
}

// Loading keeps ids that differ only in case as separate entries; here the first of them in the
// list wins. An empty id finds nothing, so callers can pass a hint the window did not set.
std::optional<DesktopEntry> DesktopEntryCatalogue::find(const QString& id) const
{
    if (id.isEmpty()) return std::nullopt;
    for (const DesktopEntry& e : m_entries)
        if (e.id.compare(id, Qt::CaseInsensitive) == 0) return e;
    return std::nullopt;
}

std::optional<DesktopEntry> DesktopEntryCatalogue::entryForApplicationId(const QString& applicationId) const
{
    if (auto byId = find(applicationId)) return byId;
    // Without this check an empty id would equal the empty startupWMClass of the first entry that
    // has none.
    if (applicationId.isEmpty()) return std::nullopt;
    for (const DesktopEntry& e : m_entries)
        if (e.startupWMClass.compare(applicationId, Qt::CaseInsensitive) == 0) return e;
    return std::nullopt;
}

std::optional<DesktopEntry> DesktopEntryCatalogue::entryForWindow(const WindowIdentity& window) const
{
    if (auto gtk = find(window.gtkApplicationId)) return gtk;
    if (!window.kdeDesktopFile.isEmpty()) {
        // Reduces a path to the id: /usr/share/applications/org.example.Editor.desktop gives
        // org.example.Editor, and a bare id passes through unchanged. With no match the search
        // goes on to the window class.
        if (auto kde = find(stripDesktopSuffix(QFileInfo(window.kdeDesktopFile).fileName()))) return kde;
    }
    // As in entryForApplicationId, an empty class would match entries without a StartupWMClass.
    if (window.windowClass.isEmpty()) return std::nullopt;
    for (const DesktopEntry& e : m_entries)
        if (e.startupWMClass.compare(window.windowClass, Qt::CaseInsensitive) == 0) return e;
    // The class is tried as an id only after every StartupWMClass, so an entry that declares the
    // class wins over one that is merely named like it.
    return find(window.windowClass);
}

// Returns the id as the entry spells it, whatever the case of the window's hint. The result is
// empty when nothing matches and the window has no class.
QString DesktopEntryCatalogue::applicationIdFor(const WindowIdentity& window) const
{
    if (auto entry = entryForWindow(window)) return entry->id;
    return window.windowClass;
}

}  // namespace quilo::platform
