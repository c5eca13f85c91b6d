#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QPixmap>
#include <QString>

namespace quilo::panelstyle {

// The semantic colours of the floating cards, from the widget palette so that
// a dark desktop theme gives light text, and the system colours that states
// use.
QColor primary(const QPalette& palette, qreal opacity = 1.0);
QColor secondary(const QPalette& palette);
QColor accent(const QPalette& palette);
QColor red();
QColor purple();
QColor orange();
QColor green();

// The system font at a size in logical pixels and a weight.
QFont font(int pixelSize, QFont::Weight weight);

// A shipped icon (":/icons/<name>.svg") drawn in one colour, `pixelSize`
// logical pixels square, sharp at the given device pixel ratio.
QPixmap symbol(const QString& name, int pixelSize, const QColor& color, qreal devicePixelRatio);

}  // namespace quilo::panelstyle
