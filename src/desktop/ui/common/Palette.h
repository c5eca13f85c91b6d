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

// A colour used for text: opaque colours (the accent, the named colours) are
// moved toward black on a light window, toward white on a dark one, until
// they stand `ratio` from the window (5.5:1 leaves room for a faint tint
// behind the text); faded roles come back as they are.
QColor readableInk(const QColor& ink, const QPalette& palette, double ratio = 5.5);
QColor readableInk(const QColor& ink, double ratio = 5.5);
// The role's colour as text on the window (see readableInk).
QColor textColor(ColorRole role);

// The outline drawn around the control that has the keyboard focus.
QColor focusRingColor();

// Draws the widget's text (labels, buttons) in the role's colour.
void setTextColorRole(QWidget* widget, ColorRole role);

}  // namespace quilo::ui
