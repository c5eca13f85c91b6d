#include "desktop/ui/window/PageContext.h"

#include "desktop/model/SettingsManager.h"
#include "desktop/ui/library/HistoryPage.h"
#include "desktop/ui/library/NotesPage.h"
#include "desktop/ui/snippets/SnippetsView.h"

namespace quilo::ui {

PageFactories defaultPageFactories()
{
    return {
        {MainWindowTab::history, [](const PageContext& c) { return new HistoryPage(c.modelContext, c.clock); }},
        {MainWindowTab::notes, [](const PageContext& c) { return new NotesPage(c.modelContext, c.clock); }},
        {MainWindowTab::snippets,
         [](const PageContext& c) { return new SnippetsView(c.modelContext, SettingsManager::shared()); }},
    };
}

}  // namespace quilo::ui
