#pragma once

#include <QAbstractItemView>
#include <QAccessible>
#include <QFocusEvent>
#include <QItemSelection>
#include <QMetaObject>

namespace quilo::ui {

// A list whose rows include the titles of its sections (and blank spacers
// between them), told apart by `headerRole` (true on a header row): a screen
// reader browses its items only. The items are the list's children in order,
// headers left out; each one's description is the title of the section it
// stands in, then its own (Qt::AccessibleDescriptionRole); its name is
// Qt::AccessibleTextRole, else its text. A header's own accessible text, when
// it has one, is its title as said (a title drawn in capitals, said as written).
//
// The view must be a SectionedView, which tells a screen reader which item
// the keyboard is on and which are chosen by their place among the items.
void describeSectionHeaders(QAbstractItemView* view, int headerRole);

// The place of the row among the items a screen reader finds in the list:
// -1 for a header; the row itself in a list whose headers are not described.
int accessibleItemIndex(const QAbstractItemView* view, int row);

// Tells a screen reader of the item the keyboard is on and of the items
// chosen, counted without headers (the toolkit's own list counts them; a list
// without headers described counts every row), and once the list has taken
// the focus, of the item the keyboard is on in it.
template <typename View>
class SectionedView : public View {
public:
    using View::View;

protected:
    void focusInEvent(QFocusEvent* event) override
    {
        View::focusInEvent(event);
        // A screen reader hears the list take the focus once this returns.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (this->hasFocus()) tellItem(QAccessible::Focus, this->currentIndex());
            },
            Qt::QueuedConnection);
    }
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override
    {
        QAbstractItemView::currentChanged(current, previous);
        if (current.isValid() && this->hasFocus()) tellItem(QAccessible::Focus, current);
    }
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override
    {
        tellItem(QAccessible::SelectionAdd, selected.indexes().value(0));
        tellItem(QAccessible::SelectionRemove, deselected.indexes().value(0));
        QAbstractItemView::selectionChanged(selected, deselected);
    }

private:
    void tellItem(QAccessible::Event type, const QModelIndex& index)
    {
        if (!QAccessible::isActive() || !index.isValid()) return;
        const int item = accessibleItemIndex(this, index.row());
        if (item < 0) return;
        QAccessibleEvent event(this, type);
        event.setChild(item);
        QAccessible::updateAccessibility(&event);
    }
};

}  // namespace quilo::ui
