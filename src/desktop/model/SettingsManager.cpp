#include "desktop/model/SettingsManager.h"

#include "core/Graphemes.h"
#include "core/Log.h"
#include "desktop/model/SupportedLanguage.h"

#include <algorithm>

namespace quilo {

namespace {
// Every assignment is announced, changed or not: an observer may take a sync
// itself as its cue (to refresh a menu, say), not only a different value.
template <typename T>
void assign(SettingsManager* self, T& member, const T& value, void (SettingsManager::*changed)())
{
    member = value;
    Q_EMIT(self->*changed)();
}
}  // namespace

SettingsManager::SettingsManager(QObject* parent) : QObject(parent), m_currentLanguage(systemDefaultLanguage()) {}

SettingsManager& SettingsManager::shared()
{
    static SettingsManager* instance = new SettingsManager;  // lives as long as the process
    return *instance;
}

void SettingsManager::sync(const std::optional<AppSettings>& settings, const QList<Rule>& rules)
{
    if (settings) {
        assign(this, m_currentLanguage, settings->language, &SettingsManager::currentLanguageChanged);
        assign(this, m_defaultPrompt, graphemePrefix(settings->defaultPrompt, AppSettings::kMaxDefaultPromptLength),
               &SettingsManager::defaultPromptChanged);
        assign(this, m_audioFeedback, settings->audioFeedback, &SettingsManager::audioFeedbackChanged);
        assign(this, m_skipPolishingForDefault, settings->skipPolishingForDefault,
               &SettingsManager::skipPolishingForDefaultChanged);
        assign(this, m_muteAudioWhileRecording, settings->muteAudioWhileRecording,
               &SettingsManager::muteAudioWhileRecordingChanged);
        assign(this, m_snippetsEnabled, settings->snippetsEnabled, &SettingsManager::snippetsEnabledChanged);
        assign(this, m_recentLanguages, settings->recentLanguages, &SettingsManager::recentLanguagesChanged);
    }
    m_rules = rules;
    // One order whoever syncs (the launch, a page, the tray menu): the first
    // match wins, so the prompt applied must not depend on the caller's order.
    std::stable_sort(m_rules.begin(), m_rules.end(), [](const Rule& a, const Rule& b) {
        if (a.name != b.name) return a.name < b.name;
        if (a.createdAt != b.createdAt) return a.createdAt < b.createdAt;
        return a.id.toString() < b.id.toString();
    });
    log(LogCategory::settings)
        .debug("SettingsManager.sync: loaded {} rules, skipPolishingForDefault={}", m_rules.size(),
               m_skipPolishingForDefault);
}

const Rule* SettingsManager::findRule(const QString& bundleIdentifier) const
{
    // Plain Unicode lower-casing of both sides, independent of the user's locale.
    const QString wanted = bundleIdentifier.toLower();
    for (const Rule& rule : m_rules)
        if (rule.isEnabled && rule.target.toLower() == wanted) return &rule;
    return nullptr;
}

QString SettingsManager::getPromptForContext(const std::optional<QString>& bundleIdentifier) const
{
    log(LogCategory::settings)
        .debug("getPromptForContext: checking {} rules for {}", m_rules.size(),
               bundleIdentifier.value_or(QStringLiteral("nil")));
    if (bundleIdentifier) {
        if (const Rule* rule = findRule(*bundleIdentifier)) {
            log(LogCategory::settings).debug("  MATCHED app rule: '{}'", rule->name);
            return rule->prompt;
        }
    }
    log(LogCategory::settings).debug("  NO MATCH - using default prompt");
    return m_defaultPrompt;
}

std::optional<Rule> SettingsManager::matchingRule(const std::optional<QString>& bundleIdentifier) const
{
    if (!bundleIdentifier) return std::nullopt;
    if (const Rule* rule = findRule(*bundleIdentifier)) return *rule;
    return std::nullopt;
}

}  // namespace quilo
