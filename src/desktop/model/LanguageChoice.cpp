#include "desktop/model/LanguageChoice.h"

#include "core/Log.h"
#include "desktop/model/AppSettings.h"
#include "desktop/model/ModelContext.h"
#include "desktop/model/SettingsMirrorFeed.h"

namespace quilo {

namespace {
const char* failureLine(LanguageOrigin origin)
{
    switch (origin) {
    case LanguageOrigin::statusPage:
    case LanguageOrigin::trayMenu: return "selectLanguage: failed to save - {}";
    case LanguageOrigin::onboarding: return "LanguageStep.select: failed to save - {}";
    }
    return "selectLanguage: failed to save - {}";
}
}  // namespace

LanguageChoice::LanguageChoice(ModelContext& context, SettingsManager* mirror, LanguageOrigin origin)
    : m_context(context), m_origin(origin)
{
    if (mirror) feedSettingsMirror(context, *mirror);
}

StoreResult<void> LanguageChoice::choose(const QString& code)
{
    AppSettings settings = AppSettings::resolve(m_context);
    settings.language = code;
    settings.recordRecentLanguage(code);
    m_context.update(settings);
    auto saved = m_context.save();
    if (!saved) log(LogCategory::settings).error(failureLine(m_origin), saved.error());
    return saved;
}

}  // namespace quilo
