#pragma once

#include "desktop/ui/common/Palette.h"

#include <QIcon>
#include <QString>
#include <optional>

namespace quilo::ui {

// The symbols the pages name ("clock", "doc.on.doc", …) are SVG files shipped
// as resources ":/icons/<name>.svg"; no icon theme is assumed. They are drawn
// as monochrome shapes in one colour: the given role (as ink, see inkColor),
// or else the text colour of the palette they are painted with (so they
// follow the theme); on a selection, the selection's text colour. A disabled
// icon is drawn faded.
QIcon shippedIcon(const QString& name, std::optional<ColorRole> tint = std::nullopt);
bool hasShippedIcon(const QString& name);

}  // namespace quilo::ui
