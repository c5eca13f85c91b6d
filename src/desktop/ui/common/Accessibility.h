#pragma once

class QAbstractButton;

namespace quilo::ui {

// Makes the program's root in the accessibility tree list its popups (a
// popover, an open menu) beside its windows while they are shown, so that a
// screen reader can browse what is open and not only hear the focus move
// through it. Safe to call more than once.
void listPopupsInAccessibilityTree();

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

// Makes Return and Enter press `button` too while it has the focus, as they
// press a push button: for a button of another kind that is pressed like one
// (a selectable card).
void pressedByReturn(QAbstractButton* button);

}  // namespace quilo::ui
