#pragma once

#include "desktop/model/StoreTypes.h"
#include "desktop/ui/common/SectionedList.h"

#include <QListWidget>
#include <QSignalBlocker>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

class QLabel;
class QLayout;
class QPushButton;
class QSplitter;
class QStackedWidget;

namespace quilo::ui {

class SwitchButton;

// A list row with a title, a line of detail under it and a switch, drawn on
// the list's accent fill while selected. Off the selection the title is
// primary (secondary while the switch is off) and the detail tertiary; on it
// both take the selection's text colour and the switch a look that shows on
// the fill. `markListRow` names the parts once; the painters follow the
// selection and the switch.
void markListRow(QWidget* row, QLabel* title, QLabel* detail, SwitchButton* toggle);
void paintListRow(QWidget* row, bool selected);
// Paints every row for its selection and gives each row what a screen reader
// says of it: the title and whether it is on as its name, the detail as its
// description (the row's widget is drawn over an item that has no text).
void paintListRows(QListWidget* list);

// The list of an editing page (rules, corrections, snippets): its rows are as
// wide as the list less the room of a vertical scroll bar, whether one shows
// or not, so a scroll bar never covers a row's switch and nothing moves when
// one comes or goes.
//
// The list is one stop of the keyboard: the arrows move between rows and
// Space turns the switch of the row the keyboard is on; the rows' switches
// take no focus of their own. The row the keyboard is on is always scrolled
// into sight. A screen reader finds the rows as the list's children, each
// saying whether its switch is on, with its switch inside it, and the row's
// Toggle action turns that switch.
class RecordList : public SectionedView<QListWidget> {
    Q_OBJECT
public:
    explicit RecordList(QWidget* parent = nullptr);

    // The switch of `item`'s row; null for a row without one.
    SwitchButton* toggleOf(QListWidgetItem* item) const;

    // Once the row at `row` has been deleted, the keyboard goes on in the
    // list: to the row that took its place (the new last one when it was the
    // last), not chosen, so the detail stays as the delete left it. While the
    // list is empty, `whenEmpty` (what shows in its place) takes the focus.
    void focusAfterRemoving(int row, QWidget* whenEmpty);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void keepScrollBarRoom();
};

// The horizontal split of the library and editing pages: panes that cannot
// be collapsed, divided by a one-pixel line in the separator colour.
QSplitter* makePageSplitter(const QString& objectName, QWidget* parent = nullptr);

// The list and detail panes of every such page: the list 300 px wide where the
// window has room (never wider than 350), the detail taking the rest; in a
// small window the detail gives way first, down to `detailMinWidth`, then the
// list, down to 170.
constexpr int kDetailMinWidth = 220;
void placePageSplit(QSplitter* splitter, QWidget* list, QWidget* detail, int detailMinWidth = kDetailMinWidth);

// The bar above the editing pages (rules, corrections, snippets): the page's
// title and, at the end, the button that creates a row.
QLayout* makePageTitleBar(const char* titleKey, QPushButton* action);

// What a page of the library shows in place of its list while the library
// cannot be read: that it cannot, and why; never an empty list that invites
// a new row. Object names "<page>.unreadable" and "<page>.unreadable.reason".
QWidget* makeUnreadableState(const QString& page, QWidget* parent = nullptr);
// Says `error` as the reason of a state made above.
void showUnreadableReason(QWidget* state, const StoreError& error);

// The split of the editing pages: a list (or, while nothing is stored, its
// empty state with a button that creates the first row) 170 to 350 px wide,
// beside a detail pane that shows a placeholder while nothing is selected.
// While the library cannot be read, the list gives way to the unreadable
// state above and `create` (the title bar's button, when set) is off.
// Object names: "<page>.list", "<page>.empty", "<page>.empty.new",
// "<page>.unreadable", "<page>.placeholder".
struct ListDetailSplit {
    QSplitter* splitter = nullptr;
    QStackedWidget* listStack = nullptr;
    RecordList* list = nullptr;
    QPushButton* emptyCreate = nullptr;  // the empty state's button
    QWidget* unreadable = nullptr;
    QPushButton* create = nullptr;
    QStackedWidget* detailStack = nullptr;

    // The list, its empty state, or (with `readFailure`) the unreadable state.
    void showState(bool empty, const std::optional<StoreError>& readFailure) const;
    // `detail` null: the placeholder. The detail widget is added on first use.
    void showDetail(QWidget* detail) const;
    // The row of the record with this id; -1 when it is not listed.
    int rowOf(const QUuid& id) const;
    // After the record listed at `row` was deleted: see RecordList::focusAfterRemoving.
    void focusAfterRemoving(int row) const;
};

struct ListDetailTexts {
    const char* emptyTitle;
    const char* emptySubtitle;
    const char* createButton;
    const char* placeholder;
};

ListDetailSplit buildListDetailSplit(const QString& page, const ListDetailTexts& texts, std::function<void()> onCreate,
                                     std::function<void(std::optional<QUuid>)> onSelect);

// Brings the list's rows in line with `records` (identified by `id`), keeping
// row widgets in place when the same records are shown (a row may be in the
// middle of reporting its switch), and selects `selected` when it is still
// there; clears it otherwise.
template <typename Record, typename Row>
void syncListRows(QListWidget* list, const QList<Record>& records, std::optional<QUuid>& selected,
                  const std::function<Row*(const Record&)>& makeRow)
{
    const QSignalBlocker quiet(list);
    bool sameRows = list->count() == records.size();
    for (int i = 0; sameRows && i < records.size(); ++i)
        sameRows = list->item(i)->data(Qt::UserRole).toUuid() == records.at(i).id;
    // The row the keyboard is on, where no row is chosen (after a delete).
    const QListWidgetItem* keyboard = list->currentItem();
    const std::optional<QUuid> keyboardId =
        keyboard && !keyboard->isSelected() ? std::optional(keyboard->data(Qt::UserRole).toUuid()) : std::nullopt;
    if (sameRows) {
        for (int i = 0; i < records.size(); ++i)
            if (auto* row = qobject_cast<Row*>(list->itemWidget(list->item(i)))) row->setRecord(records.at(i));
    } else {
        list->clear();
        for (const Record& record : records) {
            auto* item = new QListWidgetItem(list);
            item->setData(Qt::UserRole, record.id);
            Row* row = makeRow(record);
            item->setSizeHint(QSize(0, row->sizeHint().height()));  // as wide as the list, never wider
            list->setItemWidget(item, row);
        }
    }
    QListWidgetItem* current = nullptr;
    for (int i = 0; selected && i < list->count(); ++i)
        if (list->item(i)->data(Qt::UserRole).toUuid() == *selected) current = list->item(i);
    if (current) {
        list->setCurrentItem(current);
    } else {
        selected.reset();
        list->clearSelection();
        int keep = -1;
        for (int i = 0; keyboardId && i < list->count(); ++i)
            if (list->item(i)->data(Qt::UserRole).toUuid() == *keyboardId) keep = i;
        if (keep != list->currentRow())
            list->selectionModel()->setCurrentIndex(keep < 0 ? QModelIndex() : list->model()->index(keep, 0),
                                                    QItemSelectionModel::NoUpdate);
    }
    paintListRows(list);
}

}  // namespace quilo::ui
