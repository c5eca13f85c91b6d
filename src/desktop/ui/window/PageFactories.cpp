#include "desktop/ui/window/PageContext.h"

#include "desktop/ui/library/HistoryPage.h"
#include "desktop/ui/library/NotesPage.h"

namespace quilo::ui {

PageFactories defaultPageFactories()
{
    return {
        {MainWindowTab::history, [](const PageContext& c) { return new HistoryPage(c.modelContext, c.clock); }},
        {MainWindowTab::notes, [](const PageContext& c) { return new NotesPage(c.modelContext, c.clock); }},
    };
}

}  // namespace quilo::ui
