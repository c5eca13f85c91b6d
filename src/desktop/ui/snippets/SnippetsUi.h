#pragma once

#include "desktop/ui/common/TextStyle.h"

#include <QFont>

namespace quilo::ui {

// A text style in the desktop's fixed-width family: triggers are typed
// character by character, so they are shown that way.
QFont monospacedFont(TextStyle style, QFont::Weight weight);

}  // namespace quilo::ui
