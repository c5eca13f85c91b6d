#pragma once

#include <QString>

namespace quilo {
class UpdateService;
namespace platform {
class UrlOpener;
}
}  // namespace quilo

namespace quilo::ui {

class MainWindowView;

// What the main window offers besides its pages: the update check on every
// activation with its sidebar entry and modal, and the feedback sheet.
struct MainWindowServices {
    UpdateService* updates = nullptr;       // the shared service when null
    platform::UrlOpener* opener = nullptr;  // the desktop's when null
    QString supportEmail;                   // the build's address when empty
};

// Connects a freshly built main window to those services.
void connectMainWindowServices(MainWindowView* window, const MainWindowServices& services);

}  // namespace quilo::ui
