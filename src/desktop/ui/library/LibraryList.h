#pragma once

#include "desktop/model/LibraryListing.h"
#include "desktop/ui/common/SectionedList.h"

#include <QListView>
#include <QUuid>
#include <optional>

class QLabel;

namespace quilo::ui {

class LibraryListModel;

// The list of a library page: date sections with a header each, rows showing
// a preview and the time of day, single selection. Rows carry their id in
// kIdRole; section headers cannot be selected. All text is painted as plain
// text. A screen reader finds the rows alone, each with its section and time
// of day as its description.
//
// A row costs nothing until it is seen: its preview and time are made when it
// is painted, and its height (one or two lines of text) is estimated until
// then and measured the first time it is on screen, before it is painted.
class LibraryList : public SectionedView<QListView> {
    Q_OBJECT
public:
    static constexpr int kIdRole = Qt::UserRole + 1;        // QString (uuid) of a row; empty for a header
    static constexpr int kTimeRole = Qt::UserRole + 2;      // the row's time of day, as shown
    static constexpr int kIsHeaderRole = Qt::UserRole + 3;  // bool

    explicit LibraryList(QWidget* parent = nullptr);

    // Replaces the content: the `items` in `sections`, which name each item
    // by its position in `items`. The list keeps `items` (shared, not
    // copied). `selected` is marked when it is listed (without announcing a
    // selection), else no row is marked.
    void setSections(const QList<LibraryItem>& items, const QList<LibrarySection<qsizetype>>& sections,
                     const QTimeZone& zone, const std::optional<QUuid>& selected);

    // The row of the item with this id; invalid when it is not listed.
    QModelIndex indexForId(const QUuid& id) const;
    // Rows and headers.
    int count() const;
    // The item listed after this one, else the one before it; none when it
    // is the only one (or not listed).
    std::optional<QUuid> neighbourOf(const QUuid& id) const;
    // Puts the keyboard on this item's row, not chosen, while the list has
    // the focus: now, once the list is rebuilt, or when it takes the focus,
    // until the keyboard moves on or leaves (after a delete, the row that
    // took the deleted one's place).
    void keepKeyboardOn(const std::optional<QUuid>& id);

Q_SIGNALS:
    // The user chose a row.
    void rowChosen(const QUuid& id);
    // The user asked for a row's context menu at a global position.
    void rowMenuRequested(const QUuid& id, const QPoint& globalPosition);

public:
    void doItemsLayout() override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

protected:
    void scrollContentsBy(int dx, int dy) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeKeyboard();

    // Measures the rows on screen not measured yet; true when one of them
    // turned out taller or shorter than it was laid out.
    bool measureShownRows();

    LibraryListModel* m_model = nullptr;
    bool m_rebuilding = false;
    bool m_measuring = false;
    std::optional<QUuid> m_keyboardRow;  // where keepKeyboardOn puts the keyboard
    bool m_placing = false;
};

// The time of day in the user's locale (hours and minutes).
QString libraryTimeText(const QDateTime& when, const QTimeZone& zone);
// The date alone, in the user's locale's long form.
QString libraryDateText(const QDateTime& when, const QTimeZone& zone);
// A detail's date line: the long form where it fits, else the same date with
// short weekday and month names, else the locale's short form; always one line.
QLabel* makeLibraryDateLabel(const QDateTime& when, const QTimeZone& zone, const QString& objectName);

}  // namespace quilo::ui
