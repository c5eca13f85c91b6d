#include "desktop/model/AppSettings.h"
#include "desktop/model/SettingsFields.h"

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
        if (!rows) context.removeAll<AppSettings>();
    }

    if (rows && !rows->isEmpty()) {
        AppSettings row = rows->first();
        const bool migrated = row.migrateLegacyAutoLanguage();
        const bool trimmed = row.applyDefaultPrompt(row.defaultPrompt);
        if (trimmed)
            log(LogCategory::settings).info("Trimmed an oversized saved default prompt to {} characters", kMaxDefaultPromptLength);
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
    const QString capped = graphemePrefix(prompt, kMaxDefaultPromptLength);
    if (capped == defaultPrompt) return false;
    defaultPrompt = capped;
    return true;
}

void AppSettings::recordRecentLanguage(const QString& code)
{
    recentLanguages.removeAll(code);
    recentLanguages.prepend(code);
    if (recentLanguages.size() > kMaxRecentLanguages) recentLanguages.resize(kMaxRecentLanguages);
}

namespace {
// Column names are the members in snake case; only the four later flags carry
// a schema default (as the first version of the store had them).
const SettingsField kFields[] = {
    {"language", "TEXT NOT NULL", &AppSettings::language},
    {"recent_languages", "TEXT NOT NULL", &AppSettings::recentLanguages},
    {"default_prompt", "TEXT NOT NULL", &AppSettings::defaultPrompt},
    {"activation_key", "TEXT NOT NULL", &AppSettings::activationKey},
    {"max_recording_duration", "INTEGER NOT NULL", &AppSettings::maxRecordingDuration},
    {"audio_feedback", "INTEGER NOT NULL", &AppSettings::audioFeedback},
    {"launch_at_login", "INTEGER NOT NULL", &AppSettings::launchAtLogin},
    {"results_window_position_raw", "TEXT NOT NULL", &AppSettings::resultsWindowPositionRaw},
    {"theme_raw", "TEXT NOT NULL", &AppSettings::themeRaw},
    {"onboarding_completed", "INTEGER NOT NULL", &AppSettings::onboardingCompleted},
    {"skip_polishing_for_default", "INTEGER NOT NULL DEFAULT 1", &AppSettings::skipPolishingForDefault},
    {"auto_copy_to_clipboard", "INTEGER NOT NULL DEFAULT 1", &AppSettings::autoCopyToClipboard},
    {"mute_audio_while_recording", "INTEGER NOT NULL DEFAULT 1", &AppSettings::muteAudioWhileRecording},
    {"snippets_enabled", "INTEGER NOT NULL DEFAULT 1", &AppSettings::snippetsEnabled},
};

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
}  // namespace

std::span<const SettingsField> appSettingsFields() { return kFields; }

void AppSettings::bindFields(platform::SqliteStatement& s, int first) const
{
    int index = first;
    for (const SettingsField& field : kFields) {
        std::visit(Overloaded{
                       [&](QStringList AppSettings::*member) { s.bind(index, encodeTextList(this->*member)); },
                       [&](auto member) { s.bind(index, this->*member); },
                   },
                   field.member);
        ++index;
    }
}

AppSettings AppSettings::decode(RowDecoder& row)
{
    AppSettings a;
    a.rowId = row.rowId();
    int index = 0;
    for (const SettingsField& field : kFields) {
        std::visit(Overloaded{
                       [&](QString AppSettings::*member) { a.*member = row.text(index); },
                       [&](QStringList AppSettings::*member) { a.*member = row.textList(index); },
                       [&](qint64 AppSettings::*member) { a.*member = row.integer(index); },
                       [&](bool AppSettings::*member) { a.*member = row.flag(index); },
                   },
                   field.member);
        ++index;
    }
    return a;
}

}  // namespace quilo
