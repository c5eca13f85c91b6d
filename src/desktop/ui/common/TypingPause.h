#pragma once

#include <chrono>

class QDialog;
class QWidget;

namespace quilo::ui {

// How long the keyboard rests before a window that takes it opens: a key
// typed into a field reaches the field, not a window that came up under the
// typist's hands (a failure of a save the typing itself set off).
inline constexpr auto kTypingPause = std::chrono::milliseconds(1000);

// Opens `box` (as it is made: window-modal, with its focus) once the user is
// not typing into the window it opens over (or a sheet of that window): at
// once when no key has gone down or up there for kTypingPause, else as soon
// as that holds. Until then the box waits, hidden; deleting it meanwhile is
// allowed.
void openWhenTypingPauses(QDialog* box);

// Whether `box` waits for a pause in the typing to open.
bool waitsForTypingPause(const QWidget* box);

}  // namespace quilo::ui
