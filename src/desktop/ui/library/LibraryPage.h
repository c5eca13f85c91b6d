#pragma once

#include "desktop/model/LibrarySearch.h"
#include "desktop/model/StoreTypes.h"
#include "desktop/ui/library/LibraryList.h"

#include <QPointer>
#include <QSet>
#include <QWidget>

class QLabel;
class QLineEdit;
class QSplitter;
class QStackedWidget;

namespace quilo::ui {

class DataTextView;

// Where a detail cuts a text too long to lay out at once (a meeting of
// megabytes would hold the window for seconds and cost hundreds of megabytes
// of layout): the whole text up to `limit` characters; of a longer one its
// start, ending after the last space within the limit's final stretch, or
// else between two user-perceived characters.
qsizetype detailTextLength(QStringView text, qsizetype limit);

// The text of a detail (`objectName`): a view of the whole text, or of the
// start of a long one under a line that says how much is shown and that Copy
// copies all of it ("<objectName>.rest"). `widget` is what goes
// into the detail's layout.
struct DetailText {
    static constexpr qsizetype kShownCharacters = 20'000;
    DataTextView* view = nullptr;
    QLabel* rest = nullptr;  // null when the whole text is shown
    QWidget* widget = nullptr;
};
DetailText makeDetailText(const QString& text, bool fitContent, const QString& objectName);

// The layout the history and notes pages share: a search field over the
// date-sectioned list (250 to 350 wide) beside the detail pane, an "empty
// library" text over the list while the store holds no item of the page's
// kind, and a placeholder in the detail pane while nothing is selected.
//
// A search runs off the main thread (LibrarySearch): while it runs the list
// keeps the last answer, and a further keystroke replaces it. A change of the
// store is applied to the shown answer for the rows it wrote.
//
// While the store's items cannot be read, the list gives way to a text that
// says so and why ("<page>.unreadable"), and the search field is off.
//
// Object names: "<page>.search", "<page>.list", "<page>.empty",
// "<page>.unreadable", "<page>.placeholder", "<page>.rowMenu" with "<page>.rowMenu.copy" and
// "<page>.rowMenu.delete".
class LibraryPage : public QWidget {
    Q_OBJECT
public:
    struct Texts {
        QString page;  // object-name prefix: "history", "notes"
        const char* searchPromptKey;
        const char* emptyKey;
        const char* placeholderKey;
    };

    LibraryPage(Texts texts, LibraryClock clock, QWidget* parent = nullptr);
    ~LibraryPage() override;

    std::optional<QUuid> selectedId() const { return m_selected; }
    QString searchText() const;
    // Whether the list still waits for the answer to the search field's text.
    bool isSearching() const { return m_search.isRunning(); }

Q_SIGNALS:
    // The list shows the answer to the search field's text.
    void searchAnswered();

protected:
    // Every item of the store, newest first (the unfiltered index).
    virtual const QList<LibraryItem>& items() const = 0;
    // While the store's items are still being read (the page is told with refresh()).
    virtual bool itemsLoading() const = 0;
    // Why the store's items could not be read, while they cannot.
    virtual const std::optional<StoreError>& readFailure() const = 0;
    // The detail for the item with this id, or null when the store holds none.
    virtual QWidget* makeDetail(const QUuid& id) = 0;
    virtual void copyItem(const QUuid& id) = 0;
    // Deletes at once; called after the selection has been cleared when it
    // was this item. False when the library kept it (and the user was told).
    virtual bool deleteItem(const QUuid& id) = 0;
    // Deletes the item as the user asked (from its row's menu or its
    // detail): the selection is cleared when it was this item, and the
    // keyboard goes on in the list, on the next item's row (the previous
    // one's after the last), or on the list alone once it is empty.
    void deleteAndMoveOn(const QUuid& id);

    // The store's items changed: rebuild the list, and the detail when its
    // item went. `rowIds` are the rows written, when only those changed.
    void refresh(const QList<qint64>& rowIds = {});
    // Clears the selection when it is `id` (before deleting it).
    void deselect(const QUuid& id);
    const LibraryClock& clock() const { return m_clock; }
    const Texts& texts() const { return m_texts; }

private:
    void select(const std::optional<QUuid>& id);
    void searchChanged(const QString& text);
    void answered(const QString& query, const QSet<qint64>& rowIds);
    void rematch(const QList<qint64>& rowIds);
    void rebuildList();
    void updateDetail();
    void showRowMenu(const QUuid& id, const QPoint& at);

    Texts m_texts;
    LibraryClock m_clock;
    QLineEdit* m_searchField = nullptr;
    LibraryList* m_list = nullptr;
    QLabel* m_empty = nullptr;
    QWidget* m_unreadable = nullptr;
    QStackedWidget* m_detailStack = nullptr;
    QLabel* m_placeholder = nullptr;
    QPointer<QWidget> m_detail;
    std::optional<QUuid> m_selected;
    std::optional<QUuid> m_detailId;

    LibrarySearch m_search;
    QString m_shownQuery;              // the query whose answer the list shows
    QSet<qint64> m_matching;           // its answer: the rows that match
    QList<qint64> m_writtenMeanwhile;  // rows written while a search runs
    bool m_rereadMeanwhile = false;    // every row was read again while a search ran
};

}  // namespace quilo::ui
