#pragma once

#include "platform/workspace/DesktopEntries.h"

#include <QIcon>
#include <QLabel>

namespace quilo::ui {

// The icon of the application with this id (a desktop-file id, or a window
// class for a window that maps to no entry): its entry's icon from the icon
// theme (or the entry's own file), else the shipped "app" symbol in the
// secondary colour.
QIcon applicationIcon(const platform::DesktopEntryCatalogue& catalogue, const QString& applicationId);
// Whether applicationIcon finds the application's own icon.
bool hasApplicationIcon(const platform::DesktopEntryCatalogue& catalogue, const QString& applicationId);

// Shows an application's icon, scaled into the square it is given; a screen
// reader hears the application's name (its id where no entry names it).
class AppIconView : public QLabel {
    Q_OBJECT
public:
    AppIconView(const platform::DesktopEntryCatalogue& catalogue, const QString& applicationId, int size,
                QWidget* parent = nullptr);
    bool isFallback() const { return m_fallback; }
    // Drawn on a selected list row: the shipped symbol takes the selection's
    // text colour (an application's own icon stays as it is).
    void setOnSelection(bool onSelection);

private:
    QIcon m_icon;
    int m_size;
    bool m_fallback = true;
};

}  // namespace quilo::ui
