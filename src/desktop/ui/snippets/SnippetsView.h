#pragma once

#include "desktop/model/AppSettings.h"
#include "desktop/model/LiveQuery.h"
#include "desktop/model/Snippet.h"
#include "desktop/ui/common/ListDetail.h"

#include <QUuid>
#include <QWidget>
#include <optional>

class QFrame;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace quilo {
class SettingsManager;
}

namespace quilo::ui {

class SnippetDetailView;
class SnippetEditorSheet;

// The snippets page: every snippet with its switch, the selected one in a
// detail pane, a sheet to create or edit one, and a banner while snippets are
// switched off. It follows the store: whoever changes it, the page shows it.
class SnippetsView : public QWidget {
    Q_OBJECT
public:
    // `settings` is the mirror the expansion service reads; switching
    // snippets on here updates it too.
    explicit SnippetsView(ModelContext& context, SettingsManager& settings, QWidget* parent = nullptr);

    // True when no settings record is stored yet.
    bool snippetsEnabled() const;
    std::optional<QUuid> selectedSnippetId() const { return m_selectedId; }
    SnippetDetailView* detailView() const { return m_detail; }

    // The banner's button.
    void enableSnippets();
    // Takes a new snippet from the editor sheet: stores and selects it. A
    // snippet the library did not keep is not shown; the error is returned
    // for the sheet to tell.
    StoreResult<void> addSnippet(const Snippet& snippet);
    // Deletes a snippet (the selection is cleared first when it is the one).
    // A delete the library refused is told, and the snippet stays shown.
    void deleteSnippet(const Snippet& snippet);
    // Either new-snippet button.
    SnippetEditorSheet* openNewSnippet();
    void select(const std::optional<QUuid>& id);

private:
    void setSnippetEnabled(const Snippet& snippet, bool enabled);
    // Shows what is stored: after every change of the store, and after a
    // failed save, which leaves the store as it was.
    void showStored();
    void rebuildList();
    void showSelection();

    ModelContext& m_context;
    SettingsManager& m_settings;
    LiveQuery<Snippet> m_snippets;
    LiveQuery<AppSettings> m_settingsRecords;
    std::optional<QUuid> m_selectedId;

    QFrame* m_banner = nullptr;
    ListDetailSplit m_split;
    SnippetDetailView* m_detail = nullptr;
};

}  // namespace quilo::ui
