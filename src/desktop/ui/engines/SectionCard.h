#pragma once

#include "desktop/ui/common/Palette.h"

#include <QList>
#include <QString>

class QLabel;
class QWidget;

namespace quilo::ui {

// Stand-ins for the settings page's section and row pieces until the engine
// sections sit in that page: a titled card holding rows split by dividers
// indented past the row icons, and a row icon (a symbol on a coloured tile).
QWidget* makeSectionCard(const char* titleKey, const QList<QWidget*>& rows);
QLabel* makeSectionIcon(const QString& symbol, ColorRole color);
void setSectionIcon(QLabel* icon, const QString& symbol, ColorRole color);
// A horizontal divider indented 44 pixels on the leading side.
QWidget* makeIndentedDivider();

}  // namespace quilo::ui
