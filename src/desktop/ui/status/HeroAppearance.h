#pragma once

#include "desktop/model/EngineSettings.h"
#include "desktop/ui/common/Palette.h"
#include "desktop/ui/window/MainWindowState.h"

#include <QString>

namespace quilo::ui {

// What the status hero shows, derived from five inputs alone (no state).
struct HeroInputs {
    MainWindowState::DictationStatus recordingStatus;
    EngineSettings::PreparationState enginePreparationState;
    bool microphoneGranted = false;
    bool accessibilityGranted = false;
    QString dictationKey;  // the readable dictation key ("Right Ctrl"), for the key cap and the texts
};

enum class HeroGlyph { spinner, warning, globe };

struct HeroAppearance {
    QString title;                              // looked up, or the error message as it stands
    QString subtitle;                           // empty for an error
    ColorRole ring = ColorRole::green;          // glow, key border, coloured shadow
    ColorRole glyphColor = ColorRole::primary;  // key label and globe
    HeroGlyph glyph = HeroGlyph::globe;
    ColorRole spinnerTint = ColorRole::primary;
    bool active = false;
    qreal glowOpacity = 0.15;
    int glowBlur = 20;

    friend bool operator==(const HeroAppearance&, const HeroAppearance&) = default;
};

// The colour of activity: the system blue.
inline constexpr ColorRole kHeroAccent = ColorRole::blue;

HeroAppearance heroAppearance(const HeroInputs& inputs);

}  // namespace quilo::ui
