#pragma once

namespace quilo {

// The main window's tabs, in sidebar order. The coordinator holds the selected
// one so that any part of the program can switch it.
enum class MainWindowTab { status, history, notes, rules, corrections, snippets, settings, howToUse };

}  // namespace quilo
