#pragma once

#include "desktop/model/Correction.h"

namespace quilo {

class ModelContext;
namespace platform {
class Preferences;
}

struct DefaultCorrection {
    const char* name;
    const char* prompt;
};

// The ready-made corrections of a new library, in the order they are installed.
const QList<DefaultCorrection>& defaultCorrections();

// Installs the default corrections once per user account: only into a library
// without corrections, and never again after the flag
// "quilo.corrections.defaultsSeeded" is set. A failed fetch or save leaves the
// flag unset, so the next launch tries again.
void seedDefaultCorrections(ModelContext& context, platform::Preferences& defaults);

}  // namespace quilo
