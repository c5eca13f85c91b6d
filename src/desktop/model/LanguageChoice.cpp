#include "desktop/model/LanguageChoice.h"

#include "core/Log.h"
#include "desktop/model/AppSettings.h"
#include "desktop/model/ModelContext.h"
#include "desktop/model/RuleActions.h"

namespace quilo {

StoreResult<void> chooseLanguage(ModelContext& context, SettingsManager& mirror, const QString& code)
{
    AppSettings settings = AppSettings::resolve(context);
    settings.language = code;
    settings.recordRecentLanguage(code);
    context.update(settings);
    auto saved = context.save();
    if (!saved) log(LogCategory::settings).error("selectLanguage: failed to save - {}", saved.error());
    syncSettingsMirror(context, mirror);
    return saved;
}

}  // namespace quilo
