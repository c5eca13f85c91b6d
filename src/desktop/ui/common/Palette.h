#pragma once

#include <QColor>
#include <QPalette>

class QWidget;

namespace quilo::ui {

// The colour roles the pages name, mapped once onto the application palette,
// so pages follow a light or dark desktop theme without knowing it.
enum class ColorRole {
    windowBackground,   // behind pages
    controlBackground,  // cards, boxes, key caps
    separator,          // outlines and dividers
    textBackground,     // text fields
    primary,            // ordinary text
    secondary,          // supporting text (times, captions)
    tertiary,           // placeholders
    accent,             // the desktop's selection colour
    blue,
    green,
    orange,
    red,
    purple,
    indigo,
    yellow,
    teal,
    gray,
};

QColor roleColor(ColorRole role, const QPalette& palette);
// With the application palette.
QColor roleColor(ColorRole role);
// The role's colour at `opacity` (0…1).
QColor roleColor(ColorRole role, qreal opacity);

// The outline drawn around the control that has the keyboard focus.
QColor focusRingColor();

// Draws the widget's text (labels, buttons) in the role's colour.
void setTextColorRole(QWidget* widget, ColorRole role);

}  // namespace quilo::ui
