#pragma once

#include "desktop/model/AppSettings.h"
#include "desktop/ui/common/Palette.h"

#include <span>

namespace quilo::ui {

// The card of the settings page a switch sits in.
enum class SettingsGroup { general, dictationMode };

// One switch of the settings page that shows and sets a flag of the settings
// record: the page builds, loads, shows and sets every switch from this list.
struct SettingsSwitch {
    const char* objectName;  // the switch; its row is "<objectName>Row"
    const char* symbol;
    ColorRole colour;
    const char* titleKey;
    const char* descriptionKey;
    bool AppSettings::* field;
    const char* failureLine;  // logged when the store refuses the change
    SettingsGroup group;
};

// In page order.
std::span<const SettingsSwitch> settingsSwitches();

}  // namespace quilo::ui
