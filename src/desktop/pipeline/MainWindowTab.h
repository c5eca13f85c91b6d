#pragma once

#include <QString>
#include <array>
#include <optional>

namespace quilo {

// The main window's tabs, in sidebar order. The coordinator holds the selected
// one so that any part of the program can switch it.
enum class MainWindowTab { status, history, notes, rules, corrections, snippets, settings, howToUse };

inline constexpr std::array<MainWindowTab, 8> kAllMainWindowTabs{
    MainWindowTab::status,      MainWindowTab::history,  MainWindowTab::notes,    MainWindowTab::rules,
    MainWindowTab::corrections, MainWindowTab::snippets, MainWindowTab::settings, MainWindowTab::howToUse,
};

// The raw value is the case name ("howToUse").
inline const char* mainWindowTabRawValue(MainWindowTab tab)
{
    switch (tab) {
    case MainWindowTab::status: return "status";
    case MainWindowTab::history: return "history";
    case MainWindowTab::notes: return "notes";
    case MainWindowTab::rules: return "rules";
    case MainWindowTab::corrections: return "corrections";
    case MainWindowTab::snippets: return "snippets";
    case MainWindowTab::settings: return "settings";
    case MainWindowTab::howToUse: return "howToUse";
    }
    return "status";
}

// Exactly the eight raw values, compared case-sensitively.
inline std::optional<MainWindowTab> mainWindowTabFromRawValue(const QString& raw)
{
    for (MainWindowTab tab : kAllMainWindowTabs)
        if (raw == QLatin1String(mainWindowTabRawValue(tab))) return tab;
    return std::nullopt;
}

}  // namespace quilo
