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

// The role's colour for what is drawn on the window or on a card (a text, an
// icon, a dot, a number, a selection mark): the accent is the selection's
// fill and dark enough for the selection's text, so it is moved away from
// the window as text is (see readableInk); the other roles are readable as
// they are.
QColor inkColor(ColorRole role, const QPalette& palette);
QColor inkColor(ColorRole role);

// What shows where a control is when nothing else does (a text field's edge,
// an off switch's track): the faintest mix of text into the window that
// stands 3:1 from the window and from the fields' fill, in a dark theme too.
QColor boundaryColor(const QPalette& palette);

// A faint mark (a translucent dot): the role's colour at `opacity` over
// `behind`, made stronger, as far as opaque, until it stands `ratio` from
// `behind`, so that it is soft and still seen. Opaque.
QColor faintInk(ColorRole role, qreal opacity, const QColor& behind, double ratio = 3.2);

// The fill of a coloured tile under a white symbol: the role's colour,
// darkened where it is too light for white to stand 4.5:1 on it (the named
// colours of a dark theme are light).
QColor tileFill(ColorRole role);

// The outline drawn around the control that has the keyboard focus.
QColor focusRingColor();

// Draws the widget's text (labels, buttons) in the role's colour.
void setTextColorRole(QWidget* widget, ColorRole role);

// A text that says why a choice cannot be made keeps its colour while the
// choice it belongs to is disabled: it is read, not faded with the rest.
void keepReadableWhenDisabled(QWidget* widget);

}  // namespace quilo::ui
