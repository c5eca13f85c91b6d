/*
 * Resolves an application id to an icon through the desktop entry catalogue and draws it in a
 * fixed square label. Both public lookups go through entryIcon, so they agree on when an
 * application has an icon of its own. The view resolves its icon once, in its constructor;
 * setOnSelection afterwards only renders that icon again in another mode.
 */
#include "desktop/ui/rules/AppIcon.h"

#include "desktop/ui/common/Icons.h"

#include <QFileInfo>

namespace quilo::ui {

namespace {
QIcon entryIcon(const platform::DesktopEntryCatalogue& catalogue, const QString& applicationId)
{
    const auto entry = catalogue.entryForApplicationId(applicationId);
    if (!entry || entry->icon.isEmpty()) return {};
    // A QIcon made from a missing file is still not null, so without the exists check
    // applicationIcon would show an empty square instead of the fallback.
    if (QFileInfo(entry->icon).isAbsolute()) return QFileInfo::exists(entry->icon) ? QIcon(entry->icon) : QIcon();
    return QIcon::fromTheme(entry->icon);
}
}  // namespace

bool hasApplicationIcon(const platform::DesktopEntryCatalogue& catalogue, const QString& applicationId)
{
    return !entryIcon(catalogue, applicationId).isNull();
}

QIcon applicationIcon(const platform::DesktopEntryCatalogue& catalogue, const QString& applicationId)
{
    QIcon icon = entryIcon(catalogue, applicationId);
    return icon.isNull() ? shippedIcon(QStringLiteral("app"), ColorRole::secondary) : icon;
}

AppIconView::AppIconView(const platform::DesktopEntryCatalogue& catalogue, const QString& applicationId, int size,
                         QWidget* parent)
    : QLabel(parent), m_icon(applicationIcon(catalogue, applicationId)), m_size(size),
      m_fallback(!hasApplicationIcon(catalogue, applicationId))
{
    setFixedSize(size, size);
    setAlignment(Qt::AlignCenter);
    // A screen reader names the picture by the application it shows.
    const auto entry = catalogue.entryForApplicationId(applicationId);
    setAccessibleName(entry && !entry->name.isEmpty() ? entry->name : applicationId);
    // Draws the first pixmap; until this call the label holds none.
    setOnSelection(false);
}

void AppIconView::setOnSelection(bool onSelection)
{
    const bool selected = onSelection && m_fallback;
    setPixmap(m_icon.pixmap(QSize(m_size, m_size), selected ? QIcon::Selected : QIcon::Normal));
}

}  // namespace quilo::ui
