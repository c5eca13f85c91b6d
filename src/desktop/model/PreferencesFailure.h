#pragma once

#include "platform/prefs/Preferences.h"

#include <QString>
#include <QStringList>

namespace quilo {

// The choices among `keys` (preference keys) by the names the user knows them
// by ("the Model field of Custom (OpenAI-compatible)"), in their order; what
// the program keeps for itself (caches, one-time flags) is left out.
QStringList preferenceNames(const QStringList& keys);

// Why changes of the preferences were not saved, in plain words: one
// sentence from the cause, or a general one when it is not known.
QString preferencesFailureReason(const platform::PreferencesProblem& problem);

// What a window says of changes that were not saved (plain text, paragraphs
// apart): which choices, and what becomes of them, then why, then the
// details (the file and the system's words). While the program runs they
// are kept and saved as soon as the file takes them; as it quits, they are lost.
enum class UnsavedPreferences { keptWhileRunning, lostAtQuit };
QString preferencesFailureDetail(const platform::PreferencesProblem& problem, UnsavedPreferences when);

}  // namespace quilo
