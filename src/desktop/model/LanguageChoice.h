#pragma once

#include "desktop/model/ModelSchema.h"

namespace quilo {

class ModelContext;
class SettingsManager;

// Stores a chosen dictation language: resolves the settings record, sets its
// language, puts the code first among the recent languages and saves; then
// syncs the mirror with what is stored. A failed save is logged under
// "settings" ("selectLanguage: failed to save - …"), rolled back by the
// context and returned: the mirror then keeps the stored language, so the
// page, the tray menu and the next dictation agree on it.
StoreResult<void> chooseLanguage(ModelContext& context, SettingsManager& mirror, const QString& code);

}  // namespace quilo
