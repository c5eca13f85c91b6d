/*
 * Loads, repairs and edits the single settings record. resolve() reads the rows, runs the two
 * repairs on the first one and saves only if something changed, or stores a fresh record when
 * there is nothing to use. The other methods change the record in memory and leave saving to the
 * caller.
 */
#include "desktop/model/AppSettings.h"

#include "core/Graphemes.h"
#include "core/Log.h"
#include "desktop/model/ModelContext.h"
#include "desktop/model/SupportedLanguage.h"

namespace quilo {

AppSettings AppSettings::makeDefault()
{
    AppSettings settings;
    settings.language = systemDefaultLanguage();
    return settings;
}

namespace {
const QString kLegacyAutoLanguage = QStringLiteral("auto");
}

AppSettings AppSettings::resolve(ModelContext& context)
{
    auto rows = context.fetch<AppSettings>();
    if (!rows) {
        log(LogCategory::app).error("AppSettings corrupted, will recreate: {}", rows.error());
        // A second read may succeed where the first did not (a busy store); its
        // rows are then the user's settings and are kept.
        rows = context.fetch<AppSettings>();
        // After a second failure `rows` still holds the error, so control falls through to the
        // fresh record below.
        if (!rows) context.removeAll<AppSettings>();
    }

    if (rows && !rows->isEmpty()) {
        AppSettings row = rows->first();
        const bool migrated = row.migrateLegacyAutoLanguage();
        // Both repairs run as separate statements; joined with || the trim would be skipped
        // whenever the language was migrated.
        const bool trimmed = row.applyDefaultPrompt(row.defaultPrompt);
        if (trimmed)
            log(LogCategory::settings)
                .info("Trimmed an oversized saved default prompt to {} characters", kMaxDefaultPromptLength);
        if (migrated || trimmed) {
            context.update(row);
            // The repaired values are used either way; a failed save repairs again next time.
            (void)context.save();
        }
        return row;
    }

    AppSettings fresh = makeDefault();
    context.insert(fresh);
    if (auto saved = context.save(); !saved)
        log(LogCategory::app).error("AppSettings.resolve: failed to save fresh settings - {}", saved.error());
    // Returned even when the save failed, so the caller still has defaults to work with.
    return fresh;
}

bool AppSettings::migrateLegacyAutoLanguage()
{
    bool changed = false;
    if (language == kLegacyAutoLanguage) {
        language = systemDefaultLanguage();
        log(LogCategory::settings).info("Migrated legacy 'auto' language to {}", pub(language));
        changed = true;
    }
    if (recentLanguages.removeAll(kLegacyAutoLanguage) > 0) changed = true;
    return changed;
}

bool AppSettings::applyDefaultPrompt(const QString& prompt)
{
    // Counts graphemes, not UTF-16 units, so an emoji built from several code points is not cut
    // apart.
    const QString capped = graphemePrefix(prompt, kMaxDefaultPromptLength);
    if (capped == defaultPrompt) return false;
    defaultPrompt = capped;
    return true;
}

void AppSettings::recordRecentLanguage(const QString& code)
{
    // Removing first turns a repeat into a move: with de, fr, en, es, it, recording "en" gives en,
    // de, fr, es, it, while recording "pl" drops "it".
    recentLanguages.removeAll(code);
    recentLanguages.prepend(code);
    if (recentLanguages.size() > kMaxRecentLanguages) recentLanguages.resize(kMaxRecentLanguages);
}

}  // namespace quilo
