#pragma once

#include "desktop/ui/library/LibraryList.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QSplitter;
class QStackedWidget;

namespace quilo::ui {

// The layout the history and notes pages share: a search field over the
// date-sectioned list (250 to 350 wide) beside the detail pane, an "empty
// library" text over the list while the store holds no item of the page's
// kind, and a placeholder in the detail pane while nothing is selected.
//
// Object names: "<page>.search", "<page>.list", "<page>.empty",
// "<page>.placeholder", "<page>.rowMenu" with "<page>.rowMenu.copy" and
// "<page>.rowMenu.delete".
class LibraryPage : public QWidget {
    Q_OBJECT
public:
    struct Texts {
        QString page;            // object-name prefix: "history", "notes"
        const char* searchPromptKey;
        const char* emptyKey;
        const char* placeholderKey;
    };

    LibraryPage(Texts texts, LibraryClock clock, QWidget* parent = nullptr);

    std::optional<QUuid> selectedId() const { return m_selected; }
    QString searchText() const;

protected:
    // Every item of the store, newest first (the unfiltered live query).
    virtual QList<LibraryRow> rows() const = 0;
    // The detail for the item with this id, or null when the store holds none.
    virtual QWidget* makeDetail(const QUuid& id) = 0;
    virtual void copyItem(const QUuid& id) = 0;
    // Deletes at once; called after the selection has been cleared when it was this item.
    virtual void deleteItem(const QUuid& id) = 0;

    // The store's items changed: rebuild the list, and the detail when its item went.
    void refresh();
    // Clears the selection when it is `id` (before deleting it).
    void deselect(const QUuid& id);
    const LibraryClock& clock() const { return m_clock; }
    const Texts& texts() const { return m_texts; }

private:
    void select(const std::optional<QUuid>& id);
    void rebuildList();
    void updateDetail();
    void showRowMenu(const QUuid& id, const QPoint& at);

    Texts m_texts;
    LibraryClock m_clock;
    QLineEdit* m_search = nullptr;
    LibraryList* m_list = nullptr;
    QLabel* m_empty = nullptr;
    QStackedWidget* m_detailStack = nullptr;
    QLabel* m_placeholder = nullptr;
    QPointer<QWidget> m_detail;
    std::optional<QUuid> m_selected;
    std::optional<QUuid> m_detailId;
};

}  // namespace quilo::ui
