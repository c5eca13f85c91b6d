/*
 * Maps main window tabs to functions that build their pages, passing on the parts of the
 * PageContext each page takes and adding shared services where needed. No page is constructed
 * while the map is made: a function runs when its tab is shown, and then returns a new widget to
 * the caller.
 */
#include "desktop/ai/AIEngine.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/corrections/CorrectionsView.h"
#include "desktop/ui/engines/AINotConfiguredBanner.h"
#include "desktop/ui/guide/HowToUseView.h"
#include "desktop/ui/library/HistoryPage.h"
#include "desktop/ui/library/NotesPage.h"
#include "desktop/ui/rules/RulesPage.h"
#include "desktop/ui/settings/SettingsView.h"
#include "desktop/ui/snippets/SnippetsView.h"
#include "desktop/ui/status/StatusPage.h"
#include "desktop/ui/window/PageContext.h"

namespace quilo::ui {

PageFactories defaultPageFactories()
{
    // The functions capture nothing, so the map can be copied and kept freely. The window passes a
    // temporary PageContext, so a page must copy what it keeps of it rather than hold its address.
    return {
        {MainWindowTab::status, [](const PageContext& c) { return new StatusPage(c, StatusPage::Services::shared()); }},
        {MainWindowTab::rules, [](const PageContext& c) { return new RulesPage(c, RulesPage::Services::shared()); }},
        {MainWindowTab::history, [](const PageContext& c) { return new HistoryPage(c.modelContext, c.clock); }},
        {MainWindowTab::notes, [](const PageContext& c) { return new NotesPage(c.modelContext, c.clock); }},
        {MainWindowTab::corrections,
         [](const PageContext& c) {
             // Made without a parent and handed over, so placing it in the widget tree is up to
             // the view.
             auto* banner =
                 new AINotConfiguredBanner(uiText("corrections_needs_ai"), uiText("corrections_needs_ai_description"),
                                           AINotConfiguredBanner::Style::bar);
             return new CorrectionsView(c.modelContext, AIEngine::shared(), banner);
         }},
        {MainWindowTab::howToUse, [](const PageContext& c) { return new HowToUseView(c.modelContext, c.preferences); }},
        {MainWindowTab::snippets,
         [](const PageContext& c) { return new SnippetsView(c.modelContext, SettingsManager::shared()); }},
        {MainWindowTab::settings,
         [](const PageContext& c) {
             return new SettingsView(c.modelContext, c.state, c.preferences, SettingsPageServices::shared());
         }},
    };
}

}  // namespace quilo::ui
