#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace quilo::platform {

// One application entry of the XDG data folders. Only what naming and
// drawing an application needs is read: Name, Icon, StartupWMClass, NoDisplay
// Hidden and Categories. Exec and every other key are never looked at, let
// alone run.
struct DesktopEntry {
    QString id;              // desktop-file id without ".desktop": "org.example.Editor", "kde-dolphin"
    QString name;            // the unlocalised Name
    QString icon;            // an icon theme name or an absolute path; may be empty
    QString startupWMClass;  // may be empty
    bool noDisplay = false;  // not offered in choosers, still used to name windows
    QStringList categories;  // the main and additional categories ("System", "TerminalEmulator")
    QString path;

    friend bool operator==(const DesktopEntry&, const DesktopEntry&) = default;
};

// What a top-level window says about the application that made it.
struct WindowIdentity {
    QString windowClass;       // WM_CLASS class
    QString gtkApplicationId;  // _GTK_APPLICATION_ID
    QString kdeDesktopFile;    // _KDE_NET_WM_DESKTOP_FILE (a file id, a name, or a path)
};

// Reads one entry file; none when it has no [Desktop Entry] group with a Name,
// or when it is Hidden (the freedesktop way of deleting an entry).
std::optional<DesktopEntry> readDesktopEntry(const QString& path, const QString& id);

// The application entries of the XDG data folders, each id once: an entry in
// an earlier folder ($XDG_DATA_HOME before $XDG_DATA_DIRS) shadows later ones
// with the same id, also when it is Hidden.
class DesktopEntryCatalogue {
public:
    // The "applications" folders of the XDG data folders, most important first.
    static QStringList applicationFolders();
    static DesktopEntryCatalogue load(const QStringList& folders = applicationFolders());

    // In folder order, then by id.
    const QList<DesktopEntry>& entries() const { return m_entries; }
    // The entries a chooser offers (not NoDisplay), by name ignoring case.
    QList<DesktopEntry> visibleEntries() const;
    // The entry whose id equals `id` ignoring case.
    std::optional<DesktopEntry> find(const QString& id) const;
    // The entry an application id names: by id, else by StartupWMClass
    // (ids of windows that could not be mapped are their class).
    std::optional<DesktopEntry> entryForApplicationId(const QString& applicationId) const;

    // The one application id of a window, as rules store and match it: the
    // desktop-file id of its entry when the window can be mapped to one (by
    // _GTK_APPLICATION_ID, by _KDE_NET_WM_DESKTOP_FILE, or by an entry whose
    // StartupWMClass or id equals the window class, ignoring case); else the
    // window class.
    QString applicationIdFor(const WindowIdentity& window) const;
    // The entry that applicationIdFor mapped the window to, if any.
    std::optional<DesktopEntry> entryForWindow(const WindowIdentity& window) const;

private:
    QList<DesktopEntry> m_entries;
};

}  // namespace quilo::platform
