#pragma once

#include <QList>
#include <functional>

class QAbstractButton;
class QComboBox;
class QLabel;
class QWidget;

namespace quilo::ui {

// Makes the program's root in the accessibility tree list its popups (a
// popover, an open menu) beside its windows while they are shown, so that a
// screen reader can browse what is open and not only hear the focus move
// through it. Safe to call more than once.
void listPopupsInAccessibilityTree();

// The symbol a message window shows beside its message (the toolkit's
// error, warning or information mark, or a picture of ours) says what the
// message and the window's title say: a screen reader passes over it as over
// the layout, rather than meeting an image without a name. Call once the
// application object exists; safe to call more than once.
void passOverMessageWindowSymbols();

// When a dialog or sheet closes, by whatever means, its window takes the
// keyboard focus back and the control that opened it has it again (the
// window's own choice when that control is gone or cannot hold it). Without
// this, a window manager that keeps no taskbar entry for the window may
// leave the focus nowhere. Safe to call more than once.
void returnFocusAfterDialogs();

// Return and Enter press the push or tool button that has the focus, as
// Space does, in a window as in a dialog (where they otherwise go to the
// dialog's default button, or do nothing outside one). A window's own
// shortcut on Return (a wizard's Continue) takes the key only where no such
// button has the focus. Safe to call more than once.
void returnPressesFocusedButtons();

// Makes `button` one of a group of which exactly one is chosen (a card, a
// tab, a chip): a screen reader hears a radio button, checked while it is the
// chosen one, and its Toggle action asks for it. Return is not its key: it
// goes on to the window (a wizard step's primary button, a dialog's default
// button), as from a radio button; Space and a click choose.
void announceAsChoice(QAbstractButton* button);

// Makes `choices` (the choices of one thing a screen offers, in reading
// order: cards, tabs) one stop of the keyboard, as a group of radio buttons
// is: Tab stops at the chosen one (the first that can be chosen while none
// is), and the arrow keys, Home and End choose the one before or after it,
// the first or the last, as a click does, passing over those that cannot be
// chosen; at the ends they go nowhere. A click still takes the focus to any
// of them. A screen made anew groups its new choices again.
void groupChoices(const QList<QAbstractButton*>& choices);

// Ties `box` to the `label` shown for it, as a screen reader on this desktop
// reads a choice box: the label by its relation, and the box by the choice it
// shows, named by that item's Qt::AccessibleTextRole where the item carries
// one (its text otherwise), so that a mark drawn in an item's text (a "✓")
// is not said. Its list of choices is its child, as with the toolkit's own.
void labelChoiceBox(QLabel* label, QComboBox* box);

// Makes `widget` a message that answers the user (a test's outcome, a
// failure, work under way) and that a screen reader reads out as it appears:
// an alert, named by the widget's accessible name or else by its text (a
// label's, or that of the labels inside). It is read out when it is shown,
// and again on alertChanged() while shown. Safe to call more than once.
void announceAsAlert(QWidget* widget);
// Tells screen readers that the shown alert `widget` now says something
// else (its name changed), so that they read it out again.
void alertChanged(QWidget* widget);
// Tells screen readers that the shown alert `widget` says its message once
// more, unchanged (the same failure after a new action): they read it out
// again, as when it appeared.
void alertAgain(QWidget* widget);

// Runs `rebuild`, which makes the controls of `section` anew, keeping the
// keyboard focus in the section: when one of its controls had the focus, it
// goes to the new control of the same object name, or else to the control
// that now stands nearest to the old one's place in the order of the keys,
// without passing through a control outside the section on the way (as it
// would when the control with it is hidden).
void rebuildKeepingFocus(QWidget* section, const std::function<void()>& rebuild);

// Makes `button` the default of the form `form`: Return or Enter with the
// focus anywhere in the form presses it while it is shown and enabled, after
// the control with the focus has had the key (a field ends its editing). A
// button with the focus is pressed itself, and a field of several lines
// keeps Return for its line breaks. While the default is hidden or off, the
// key goes on to the window (a wizard step's primary button).
void setFormDefault(QWidget* form, QAbstractButton* button);

}  // namespace quilo::ui
