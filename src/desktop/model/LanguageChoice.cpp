/*
 * Stores a chosen dictation language through the shared settings change path, with a failure line
 * picked by origin. The mirror is connected at construction, before any choice can be saved.
 */
#include "desktop/model/LanguageChoice.h"

#include "core/Log.h"
#include "desktop/model/AppSettings.h"
#include "desktop/model/ModelContext.h"
#include "desktop/model/SettingsActions.h"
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
    // Reached only by a value outside the enum.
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
    auto saved = SettingsActions(m_context, nullptr)
                     .change(
                         [&code](AppSettings& settings) {
                             // Both edits happen in one change, so the language and the recent
                             // list are saved or refused together.
                             settings.language = code;
                             settings.recordRecentLanguage(code);
                         },
                         LogCategory::settings, failureLine(m_origin));
    // Only the error is passed on; the success value is dropped because callers need just the
    // outcome.
    if (!saved) return std::unexpected(saved.error());
    return {};
}

}  // namespace quilo
