/*
 * Builds a fixed-width font from the system's own, taking only the pixel size from the given text
 * style.
 */
#include "desktop/ui/snippets/SnippetsUi.h"

#include <QFontDatabase>

namespace quilo::ui {

QFont monospacedFont(TextStyle style, QFont::Weight weight)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QFont styled = textFont(style);
    font.setPixelSize(styled.pixelSize());
    font.setWeight(weight);
    return font;
}

}  // namespace quilo::ui
