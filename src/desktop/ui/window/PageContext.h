#pragma once

#include "desktop/model/LibraryListing.h"
#include "desktop/pipeline/MainWindowTab.h"

#include <functional>
#include <map>

class QWidget;

namespace quilo {
class ModelContext;
namespace platform {
class Preferences;
}
}  // namespace quilo

namespace quilo::ui {

class MainWindowState;

// What a page of the main window is built with. A page is made anew each time
// its tab is selected and deleted when another is chosen, so its view state
// (selection, search text, open sheets) starts from its defaults every time.
struct PageContext {
    MainWindowState& state;      // selected tab, onboarding and store flags; state.coordinator() is the coordinator
    ModelContext& modelContext;  // the window's context: every page's live queries and saves
    platform::Preferences& preferences;
    LibraryClock clock;  // "now" and the user's time zone, for date sections and times
};

// Builds a tab's page (without a parent; the window adopts it).
using PageFactory = std::function<QWidget*(const PageContext&)>;
using PageFactories = std::map<MainWindowTab, PageFactory>;

// The pages built so far, one factory per tab. A tab without a factory shows
// a neutral placeholder. Adding a page is one line in PageFactories.cpp.
PageFactories defaultPageFactories();

}  // namespace quilo::ui
