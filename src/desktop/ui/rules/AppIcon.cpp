#include "desktop/ui/rules/AppIcon.h"

#include "desktop/ui/common/Icons.h"

#include <QFileInfo>

namespace quilo::ui {

namespace {
QIcon entryIcon(const platform::DesktopEntryCatalogue& catalogue, const QString& applicationId)
{
    const auto entry = catalogue.entryForApplicationId(applicationId);
    if (!entry || entry->icon.isEmpty()) return {};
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
    : QLabel(parent), m_fallback(!hasApplicationIcon(catalogue, applicationId))
{
    setFixedSize(size, size);
    setAlignment(Qt::AlignCenter);
    setPixmap(applicationIcon(catalogue, applicationId).pixmap(size, size));
}

}  // namespace quilo::ui
