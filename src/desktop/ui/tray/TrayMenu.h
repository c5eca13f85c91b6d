#pragma once

#include "desktop/pipeline/TrayMenuModel.h"

#include <functional>

class QMenu;

namespace quilo {

// What the tray menu's items do. Each runs on a later turn of the event loop,
// so an action may rebuild the menu that holds it.
struct TrayMenuActions {
    std::function<void(const QString& code)> selectLanguage;
    std::function<void(const QString& content)> copyRecording;
    std::function<void()> saveLastToNotes;
    std::function<void()> openApp;
    std::function<void()> quit;
};

// Empties `menu` (its submenus included) and fills it anew from `model`.
// Items are plain text; none carries a shortcut, since a tray menu's keys
// work only while it is open.
void fillTrayMenu(QMenu& menu, const TrayMenuModel& model, const TrayMenuActions& actions);

// Changes only the first line of a menu that fillTrayMenu filled, so that a
// tray host is sent that one entry; false when the menu has no such line.
bool setTrayStatusLine(QMenu& menu, const QString& text);

}  // namespace quilo
