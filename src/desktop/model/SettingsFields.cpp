#include "desktop/model/SettingsFields.h"

namespace quilo {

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
}  // namespace

std::span<const SettingsField> appSettingsFields() { return kFields; }

}  // namespace quilo
