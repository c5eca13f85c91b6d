/*
 * Carries out rule changes as one pattern: stage an insert, update or removal on the shared
 * context, then save at once through `save`, which differs per action only in its log line.
 */
#include "desktop/model/RuleActions.h"

#include "core/Log.h"
#include "desktop/model/ModelContext.h"
#include "desktop/model/SaveApart.h"
#include "desktop/model/SettingsMirrorFeed.h"

namespace quilo {

RuleActions::RuleActions(ModelContext& context, SettingsManager& mirror) : m_context(context)
{
    // Connects the mirror once, at construction, so the methods below never touch it themselves.
    feedSettingsMirror(context, mirror);
}

StoreResult<void> RuleActions::save(const char* failureLine)
{
    return saveOrLog(m_context, LogCategory::rules, failureLine);
}

StoreResult<void> RuleActions::insertNewRule(Rule& rule)
{
    m_context.insert(rule);
    return save("Failed to save new rule: {}");
}

StoreResult<void> RuleActions::deleteRule(const Rule& rule)
{
    m_context.remove(rule);
    return save("Failed to save after rule delete: {}");
}

// `rule` is a copy: the caller's own object keeps its old flag even when the save succeeds.
StoreResult<void> RuleActions::setEnabled(Rule rule, bool enabled)
{
    rule.isEnabled = enabled;
    m_context.update(rule);
    return save("Failed to save rule toggle: {}");
}

StoreResult<void> RuleActions::saveEdit(Rule rule, const QString& name, const QString& target, const QString& prompt)
{
    rule.name = name;
    rule.target = target;
    // `canSave` is not consulted here, so the caller must check the values first.
    rule.prompt = Rule::trimmedPrompt(prompt);
    rule.updatedAt = currentStoreTime();
    m_context.update(rule);
    return save("Failed to save rule edit: {}");
}

}  // namespace quilo
