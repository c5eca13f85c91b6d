#pragma once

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
// dialog's default button, or do nothing outside one). A shortcut of a window
// on Return still comes first. Safe to call more than once.
void returnPressesFocusedButtons();

}  // namespace quilo::ui
