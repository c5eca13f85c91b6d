// Desktop entries that any installed application may write, and the matching
// of a window to an application id that rules store and look up.
//
// Input: three NUL-separated window properties (WM_CLASS class,
// _GTK_APPLICATION_ID, _KDE_NET_WM_DESKTOP_FILE), then pairs of desktop-file
// id and entry file content, each NUL-terminated.

#include "fuzz/FuzzTarget.h"
#include "platform/workspace/DesktopEntries.h"

namespace {
QString text(std::span<const std::uint8_t> bytes)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}
}  // namespace

QUILO_FUZZ_TARGET(desktop_entries)
{
    using namespace quilo::platform;
    quilo::fuzz::Input in(data, size);
    WindowIdentity window;
    window.windowClass = text(in.until(0));
    window.gtkApplicationId = text(in.until(0));
    window.kdeDesktopFile = text(in.until(0));
    QList<DesktopEntry> entries;
    while (!in.empty()) {
        const QString id = text(in.until(0));
        const auto content = in.until(0);
        if (id.isEmpty()) continue;  // an id is a file name: never empty
        const QByteArray bytes(reinterpret_cast<const char*>(content.data()), qsizetype(content.size()));
        if (auto entry = parseDesktopEntry(
                bytes, QStringLiteral("/usr/share/applications/") + id + QStringLiteral(".desktop"), id)) {
            QUILO_FUZZ_EXPECT(!entry->name.isEmpty());
            entries.append(std::move(*entry));
        }
    }
    const auto catalogue = DesktopEntryCatalogue::fromEntries(entries);
    const QList<DesktopEntry> visible = catalogue.visibleEntries();
    for (const DesktopEntry& e : visible) QUILO_FUZZ_EXPECT(!e.noDisplay);

    const QString applicationId = catalogue.applicationIdFor(window);
    const auto entry = catalogue.entryForWindow(window);
    if (entry) {
        QUILO_FUZZ_EXPECT(applicationId == entry->id);
        // The id a rule stores finds its application again.
        const auto found = catalogue.entryForApplicationId(applicationId);
        QUILO_FUZZ_EXPECT(found && found->id.compare(applicationId, Qt::CaseInsensitive) == 0);
    } else {
        QUILO_FUZZ_EXPECT(applicationId == window.windowClass);
    }
    return 0;
}
