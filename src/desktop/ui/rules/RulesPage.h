#pragma once

#include "desktop/model/LiveQuery.h"
#include "desktop/model/Rule.h"
#include "desktop/ui/rules/RuleEditor.h"
#include "desktop/ui/window/PageContext.h"
#include "platform/workspace/DesktopEntries.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace quilo {
class AIEngine;
class SettingsManager;
namespace platform {
class FrontmostApplicationProvider;
}
}  // namespace quilo

namespace quilo::ui {

class RecordList;

// The rules tab: every rule by name (a switch on each row), the selected
// rule's prompt and dates with "edit" and "delete" (which asks first), and
// "add rule", which opens the editor. The settings mirror follows every
// stored change. A write the library did not keep is told in a window that
// says what was not saved and why: over the page for a switch (which shows
// the stored value again) or a delete (the rule stays shown), over the
// editor for a new rule or an edit (the sheet stays open with what was typed).
// The page shows what is stored.
// While no polishing engine is set up, a banner stands above it all.
//
// Object names: "rules", "rules.banner", "rules.add",
// "rules.list" (rows carry the rule id in kIdRole; each row widget
// "rules.row" with "rules.row.icon", "rules.row.name", "rules.row.prompt" and
// "rules.row.toggle"), "rules.empty", "rules.empty.create",
// "rules.detailPane", "rules.placeholder", "rules.detail" with
// "rules.detail.name", "rules.detail.edit", "rules.detail.delete",
// "rules.detail.prompt", "rules.detail.created", "rules.detail.updated";
// "rules.deleteAlert", "rules.failure", and the editor's (RuleEditorSheet).
class RulesPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kIdRole = Qt::UserRole + 1;

    struct Services {
        SettingsManager* settings = nullptr;
        AIEngine* ai = nullptr;
        // The applications of open windows, for the chooser; may be null.
        platform::FrontmostApplicationProvider* windows = nullptr;
        std::function<platform::DesktopEntryCatalogue()> loadCatalogue = [] {
            return platform::DesktopEntryCatalogue::load();
        };
        // Runs the chooser; the real one when empty (tests answer here).
        std::function<std::optional<ApplicationChoice>(QWidget* parent)> chooseApplication;
        // Makes the strip shown while no polishing engine is set up, with the
        // page's title and message; none without it.
        std::function<QWidget*(const QString& title, const QString& message)> makeBanner;
        static Services shared();
    };

    RulesPage(const PageContext& context, Services services, QWidget* parent = nullptr);

    std::optional<QUuid> selectedId() const { return m_selected; }
    // Opens the editor for a new rule / for the selected rule.
    RuleEditorSheet* openNewRule();
    RuleEditorSheet* openEditor();

private:
    void rebuildList();
    void paintSelection();
    void updateDetail();
    void select(const std::optional<QUuid>& id);
    const Rule* find(const QUuid& id) const;
    // The editor's two saves: the error is returned for the sheet to tell.
    StoreResult<void> insertNewRule(Rule rule);
    StoreResult<void> saveEdit(const Rule& rule, const QString& name, const QString& target, const QString& prompt);
    void deleteRule(const Rule& rule);
    void toggle(const QUuid& id, bool enabled);
    RuleEditorSheet* openEditorFor(std::optional<Rule> rule);
    QWidget* makeDetail(const Rule& rule);
    void updateBanner();

    MainWindowState& m_state;
    ModelContext& m_context;
    Services m_services;
    platform::DesktopEntryCatalogue m_catalogue;
    LiveQuery<Rule> m_rules;
    std::optional<QUuid> m_selected;
    bool m_rebuilding = false;

    QWidget* m_banner = nullptr;
    RecordList* m_list = nullptr;
    QWidget* m_empty = nullptr;
    QPushButton* m_emptyCreate = nullptr;
    QWidget* m_unreadable = nullptr;  // in place of the list while the library cannot be read
    QPushButton* m_add = nullptr;
    QStackedWidget* m_detailPane = nullptr;
    QLabel* m_placeholder = nullptr;
    QPointer<QWidget> m_detail;
    QPointer<RuleEditorSheet> m_editor;
};

}  // namespace quilo::ui
