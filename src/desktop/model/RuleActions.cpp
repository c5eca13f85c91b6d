#include "desktop/model/RuleActions.h"

#include "core/Log.h"
#include "desktop/model/AppSettings.h"
#include "desktop/model/ModelContext.h"
#include "desktop/model/SettingsManager.h"

namespace quilo {

void syncSettingsMirror(ModelContext& context, SettingsManager& mirror)
{
    const AppSettings settings = AppSettings::resolve(context);
    auto rules = context.fetch<Rule>();
    if (!rules) {
        // Keep the rules the mirror has rather than dictating without any.
        log(LogCategory::rules).error("syncSettingsManager: could not read the rules - {}", rules.error());
        mirror.sync(settings, mirror.rules());
        return;
    }
    mirror.sync(settings, *rules);
}

StoreResult<void> RuleActions::saveAndSync(const char* failureLine)
{
    auto saved = m_context.save();
    if (!saved) log(LogCategory::rules).error(failureLine, saved.error());
    syncSettingsManager();
    return saved;
}

StoreResult<void> RuleActions::insertNewRule(Rule& rule)
{
    m_context.insert(rule);
    return saveAndSync("Failed to save new rule: {}");
}

StoreResult<void> RuleActions::deleteRule(const Rule& rule)
{
    m_context.remove(rule);
    return saveAndSync("Failed to save after rule delete: {}");
}

StoreResult<void> RuleActions::setEnabled(Rule rule, bool enabled)
{
    rule.isEnabled = enabled;
    m_context.update(rule);
    return saveAndSync("Failed to save rule toggle: {}");
}

StoreResult<void> RuleActions::saveEdit(Rule rule, const QString& name, const QString& target, const QString& prompt)
{
    rule.name = name;
    rule.target = target;
    rule.prompt = Rule::trimmedPrompt(prompt);
    rule.updatedAt = currentStoreTime();
    m_context.update(rule);
    return saveAndSync("Failed to save rule edit: {}");
}

}  // namespace quilo
