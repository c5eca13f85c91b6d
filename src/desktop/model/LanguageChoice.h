#pragma once

#include "desktop/model/StoreTypes.h"

namespace quilo {

class ModelContext;
class SettingsManager;

// Where a dictation language is chosen; each place keeps its own log line.
enum class LanguageOrigin {
    statusPage,
    trayMenu,
    onboarding,
};

// The one way the dictation language is chosen: resolves the settings record,
// sets its language, puts the code first among the recent languages and saves.
// The mirror follows the store (see feedSettingsMirror): after a save it holds
// the choice; a refused save is logged under "settings" with the origin's
// line, rolled back by the context and returned, and the mirror keeps the
// stored language, so the page, the tray menu and the next dictation agree.
class LanguageChoice {
public:
    // `mirror` may be absent (a caller without one only stores the choice).
    LanguageChoice(ModelContext& context, SettingsManager* mirror, LanguageOrigin origin);

    [[nodiscard]] StoreResult<void> choose(const QString& code);

private:
    ModelContext& m_context;
    LanguageOrigin m_origin;
};

}  // namespace quilo
