#include "desktop/model/SettingsActions.h"

#include "core/Log.h"
#include "desktop/model/ModelContext.h"
#include "desktop/model/SettingsMirrorFeed.h"

namespace quilo {

SettingsActions::SettingsActions(ModelContext& context, SettingsManager* mirror) : m_context(context)
{
    if (mirror) feedSettingsMirror(context, *mirror);
}

StoreResult<AppSettings> SettingsActions::change(const std::function<void(AppSettings&)>& change, LogCategory category,
                                                 const char* failureLine)
{
    AppSettings record = AppSettings::resolve(m_context);
    change(record);
    // A record the resolve made but could not store (the disk refused it) is
    // stored now, changed: as a change of a row that is not there, the save
    // would fail for that, and hide why the disk refused.
    const auto stored = m_context.fetchRows<AppSettings>({record.rowId});
    if (stored && stored->isEmpty())
        m_context.insert(record);
    else
        m_context.update(record);
    if (auto saved = m_context.save(); !saved) {
        log(category).error(failureLine, saved.error());
        return std::unexpected(saved.error());
    }
    return record;
}

StoreResult<AppSettings> SettingsActions::setFlag(bool AppSettings::* field, bool on, const char* failureLine)
{
    return change([field, on](AppSettings& r) { r.*field = on; }, LogCategory::settings, failureLine);
}

StoreResult<AppSettings> SettingsActions::setDefaultPrompt(const QString& prompt)
{
    return change([&prompt](AppSettings& r) { r.applyDefaultPrompt(prompt); }, LogCategory::settings,
                  "Failed to save defaultPrompt: {}");
}

StoreResult<AppSettings> SettingsActions::enableSnippets()
{
    return change([](AppSettings& r) { r.snippetsEnabled = true; }, LogCategory::snippets,
                  "Failed to enable snippets from banner: {}");
}

StoreResult<AppSettings> SettingsActions::completeOnboarding(const char* failureLine)
{
    return change([](AppSettings& r) { r.onboardingCompleted = true; }, LogCategory::app, failureLine);
}

AppSettings SettingsActions::stored() { return AppSettings::resolve(m_context); }

}  // namespace quilo
