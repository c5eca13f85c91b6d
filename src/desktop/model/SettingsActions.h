#pragma once

#include "desktop/model/AppSettings.h"
#include "desktop/model/StoreTypes.h"

#include <functional>

namespace quilo {

enum class LogCategory;
class ModelContext;
class SettingsManager;

// The one way the settings record is changed (the settings page, the
// snippets page's banner, the wizard): the stored record is resolved, changed
// and saved at once. A refused save is logged with the caller's line, rolled
// back by the context and returned; the store, and the mirror that follows it
// (see feedSettingsMirror), keep what was stored. On success the outcome is
// the record as now stored.
class SettingsActions {
public:
    // `mirror` may be absent (a caller without one only stores the change).
    SettingsActions(ModelContext& context, SettingsManager* mirror);

    [[nodiscard]] StoreResult<AppSettings> change(const std::function<void(AppSettings&)>& change, LogCategory category,
                                                  const char* failureLine);
    // A switch of the settings page: its field and its failure line.
    [[nodiscard]] StoreResult<AppSettings> setFlag(bool AppSettings::* field, bool on, const char* failureLine);
    // Keeps the first 500 characters of `prompt`.
    [[nodiscard]] StoreResult<AppSettings> setDefaultPrompt(const QString& prompt);
    // The snippets page's banner.
    [[nodiscard]] StoreResult<AppSettings> enableSnippets();
    // The end of the first-run setup, logged (category "app") with the caller's line.
    [[nodiscard]] StoreResult<AppSettings> completeOnboarding(const char* failureLine);

    // The record as stored now, for showing it again after a refused save.
    AppSettings stored();

private:
    ModelContext& m_context;
};

}  // namespace quilo
