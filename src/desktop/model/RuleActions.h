#pragma once

#include "desktop/model/Rule.h"
#include "desktop/model/StoreTypes.h"

namespace quilo {

class ModelContext;
class SettingsManager;

// The changes the rules page, its rows and the rule editor make, each saved at
// once on the window's context. A failed save is logged under "rules" with
// the line of its action, rolled back by the context (so the store and every
// live query keep what is stored) and returned, so the page can tell the user.
// The mirror holds copies of the rules: it follows the store (see
// feedSettingsMirror), so a dictation applies exactly the rules the page shows.
class RuleActions {
public:
    RuleActions(ModelContext& context, SettingsManager& mirror);

    // Stores a rule made by the editor (Rule::make).
    [[nodiscard]] StoreResult<void> insertNewRule(Rule& rule);
    [[nodiscard]] StoreResult<void> deleteRule(const Rule& rule);
    // Switches a rule on or off; its updatedAt stays.
    [[nodiscard]] StoreResult<void> setEnabled(Rule rule, bool enabled);
    // The editor's save of an existing rule: name, target, the prompt trimmed
    // of spaces and tabs at both ends, and updatedAt now; id, isEnabled and
    // createdAt stay.
    [[nodiscard]] StoreResult<void> saveEdit(Rule rule, const QString& name, const QString& target,
                                             const QString& prompt);

private:
    [[nodiscard]] StoreResult<void> save(const char* failureLine);

    ModelContext& m_context;
};

}  // namespace quilo
