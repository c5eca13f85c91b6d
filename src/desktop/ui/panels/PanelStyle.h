#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QPixmap>
#include <QString>

namespace quilo::panelstyle {

// The colours of the floating cards: the program's colour roles on the
// widget's palette, so that a dark desktop theme gives light text and the
// state colours their dark variants.
QColor primary(const QPalette& palette, qreal opacity = 1.0);
QColor secondary(const QPalette& palette);
QColor accent(const QPalette& palette);
QColor red(const QPalette& palette);
QColor purple(const QPalette& palette);
QColor orange(const QPalette& palette);
QColor green(const QPalette& palette);

// The system font at a size in logical pixels and a weight.
QFont font(int pixelSize, QFont::Weight weight);

// A shipped icon (":/icons/<name>.svg") drawn in one colour, `pixelSize`
// logical pixels square, sharp at the given device pixel ratio.
QPixmap symbol(const QString& name, int pixelSize, const QColor& color, qreal devicePixelRatio);

}  // namespace quilo::panelstyle
