#include "desktop/model/SettingsFields.h"

namespace quilo {

namespace {
// Column names are the members in snake case; only the four later flags carry
// a schema default (as the first version of the store had them). The last
// number is the schema version that added the column.
const SettingsField kFields[] = {
    {"language", "TEXT NOT NULL", &AppSettings::language, 1},
    {"recent_languages", "TEXT NOT NULL", &AppSettings::recentLanguages, 1},
    {"default_prompt", "TEXT NOT NULL", &AppSettings::defaultPrompt, 1},
    {"activation_key", "TEXT NOT NULL", &AppSettings::activationKey, 1},
    {"max_recording_duration", "INTEGER NOT NULL", &AppSettings::maxRecordingDuration, 1},
    {"audio_feedback", "INTEGER NOT NULL", &AppSettings::audioFeedback, 1},
    {"launch_at_login", "INTEGER NOT NULL", &AppSettings::launchAtLogin, 1},
    {"results_window_position_raw", "TEXT NOT NULL", &AppSettings::resultsWindowPositionRaw, 1},
    {"theme_raw", "TEXT NOT NULL", &AppSettings::themeRaw, 1},
    {"onboarding_completed", "INTEGER NOT NULL", &AppSettings::onboardingCompleted, 1},
    {"skip_polishing_for_default", "INTEGER NOT NULL DEFAULT 1", &AppSettings::skipPolishingForDefault, 1},
    {"auto_copy_to_clipboard", "INTEGER NOT NULL DEFAULT 1", &AppSettings::autoCopyToClipboard, 1},
    {"mute_audio_while_recording", "INTEGER NOT NULL DEFAULT 1", &AppSettings::muteAudioWhileRecording, 1},
    {"snippets_enabled", "INTEGER NOT NULL DEFAULT 1", &AppSettings::snippetsEnabled, 1},
};
}  // namespace

std::span<const SettingsField> appSettingsFields() { return kFields; }

}  // namespace quilo
