/*
 * A fixed table ties each switch row to the settings flag it shows and stores, so another entry in
 * an existing group gives the page another switch.
 */
#include "desktop/ui/settings/SettingsSwitches.h"

namespace quilo::ui {

namespace {
const SettingsSwitch kSwitches[] = {
    {"settings.muteAudio", "speaker.slash.fill", ColorRole::red, "mute_audio_while_recording",
     "mute_audio_while_recording_description", &AppSettings::muteAudioWhileRecording,
     "Failed to save muteAudioWhileRecording: {}", SettingsGroup::general},
    {"settings.snippets", "text.append", ColorRole::indigo, "enable_snippets", "enable_snippets_description",
     &AppSettings::snippetsEnabled, "Failed to save snippetsEnabled: {}", SettingsGroup::general},
    {"settings.skipPolishing", "text.quote", ColorRole::purple, "skip_polishing_for_default",
     "skip_polishing_description", &AppSettings::skipPolishingForDefault, "Failed to save skipPolishing: {}",
     SettingsGroup::dictationMode},
};
}  // namespace

// The array has static storage, so the pointers to its entries that the page keeps stay valid.
std::span<const SettingsSwitch> settingsSwitches() { return kSwitches; }

}  // namespace quilo::ui
