/*
 * Replaces the accessible element of a described list with one whose children are its item rows
 * alone. describeSectionHeaders hangs a SectionItems on the view; the factory looks for that
 * object to decide whether a view gets a SectionedListElement. The list element then turns screen
 * reader questions into item places and asks SectionItems for a SectionItemElement. Two numberings
 * meet here: model rows, which count headers, and item places, which do not. SectionItems converts
 * between them and drops its count and its elements when rows change.
 */
#include "desktop/ui/common/SectionedList.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <algorithm>
#include <optional>

namespace quilo::ui {

namespace {

// The items of a sectioned list as a screen reader counts them, and the
// elements made for them (made once asked for, let go once the rows change).
class SectionItems : public QObject {
public:
    // The view owns this object, and its model must be set already: the connections below are made
    // to the model the view has now.
    SectionItems(QAbstractItemView* view, int headerRole) : QObject(view), m_view(view), m_headerRole(headerRole)
    {
        // The class has no Q_OBJECT, so findChild in of() cannot tell it from another QObject by
        // type. The name is what finds it.
        setObjectName(QStringLiteral("quilo.sectionItems"));
        QAbstractItemModel* model = view->model();
        connect(model, &QAbstractItemModel::modelReset, this, &SectionItems::forget);
        connect(model, &QAbstractItemModel::layoutChanged, this, &SectionItems::forget);
        connect(model, &QAbstractItemModel::rowsInserted, this, &SectionItems::forget);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &SectionItems::forget);
        connect(model, &QAbstractItemModel::rowsMoved, this, &SectionItems::forget);
    }
    ~SectionItems() override { forget(); }

    // Null for a null view and for a view whose headers were not described; callers use that to
    // tell the two kinds of list apart. Only direct children are searched, so a described list
    // nested deeper is not mistaken for this one.
    static SectionItems* of(const QAbstractItemView* view)
    {
        return view ? view->findChild<SectionItems*>(QStringLiteral("quilo.sectionItems"), Qt::FindDirectChildrenOnly)
                    : nullptr;
    }

    QAbstractItemView* view() const { return m_view; }
    // A row that has no data for the role reads as false and counts as an item.
    bool isHeader(int row) const
    {
        return m_view->model()->index(row, 0, m_view->rootIndex()).data(m_headerRole).toBool();
    }
    // The model rows of the items, in order.
    const QList<int>& itemRows()
    {
        // An unset optional means not counted yet, while an empty list means counted and no items
        // found. The rows are appended in ascending order, which the binary search in itemIndex
        // needs.
        if (!m_rows) {
            m_rows.emplace();
            const int count = m_view->model()->rowCount(m_view->rootIndex());
            for (int row = 0; row < count; ++row)
                if (!isHeader(row)) m_rows->append(row);
        }
        return *m_rows;
    }
    // With headers at rows 0 and 3 of six, the item rows are 1, 2, 4, 5: row 4 gives place 2. For
    // row 3 the search also stops at 4, which is not equal, so the header gives -1.
    int itemIndex(int row)
    {
        const QList<int>& rows = itemRows();
        const auto it = std::lower_bound(rows.cbegin(), rows.cend(), row);
        return it != rows.cend() && *it == row ? int(it - rows.cbegin()) : -1;
    }
    // The element for an item place, or null when the place is out of range. It is defined below
    // because it needs the complete SectionItemElement.
    QAccessibleInterface* element(int item);

private:
    void forget()
    {
        // Only cleared here; the next question from a screen reader counts the rows again, so a
        // burst of model changes costs no recount each.
        m_rows.reset();
        // The elements go with the rows they stood for.
        const auto made = std::exchange(m_elements, {});
        // The elements were registered with the toolkit, which owns them, so they are deleted
        // through their ids and not with delete.
        for (QAccessible::Id id : made) QAccessible::deleteAccessibleInterface(id);
    }

    QPointer<QAbstractItemView> m_view;
    int m_headerRole;
    std::optional<QList<int>> m_rows;
    // Holds ids and not pointers, as the toolkit may be asked for an id whose element has gone and
    // then answers null.
    QHash<int, QAccessible::Id> m_elements;  // by model row
};

// One item of a sectioned list.
class SectionItemElement : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // The index is kept as a persistent one, so it turns invalid when its row is removed and
    // isValid() then reports the element as dead.
    SectionItemElement(QAbstractItemView* view, const QModelIndex& index) : m_view(view), m_index(index) {}

    bool isValid() const override { return m_view && m_index.isValid(); }
    // An item is no QObject of its own; a screen reader reaches it through the list element or its
    // registered id.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_view.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    void setText(QAccessible::Text, const QString&) override {}

    QString text(QAccessible::Text t) const override
    {
        if (!isValid()) return {};
        switch (t) {
        case QAccessible::Name: {
            const QString said = m_index.data(Qt::AccessibleTextRole).toString();
            return said.isEmpty() ? m_index.data(Qt::DisplayRole).toString() : said;
        }
        case QAccessible::Description: {
            // An item "Monday" in section "Week" with the description "3 notes" reads "Week, 3
            // notes"; an empty part leaves no stray comma.
            QStringList parts;
            if (const QString section = sectionTitle(); !section.isEmpty()) parts << section;
            if (const QString own = m_index.data(Qt::AccessibleDescriptionRole).toString(); !own.isEmpty())
                parts << own;
            return parts.join(QStringLiteral(", "));
        }
        default: return {};
        }
    }

    QRect rect() const override
    {
        if (!isValid()) return {};
        const QRect shown = m_view->visualRect(m_index);
        // visualRect is in viewport coordinates, while accessibility clients expect screen
        // coordinates.
        return shown.translated(m_view->viewport()->mapToGlobal(QPoint(0, 0)));
    }

    QAccessible::State state() const override
    {
        QAccessible::State st;
        if (!isValid()) {
            st.invalid = true;
            return st;
        }
        const Qt::ItemFlags flags = m_index.flags();
        st.disabled = !(flags & Qt::ItemIsEnabled);
        st.focusable = bool(flags & Qt::ItemIsEnabled);
        st.selectable = bool(flags & Qt::ItemIsSelectable);
        st.selected = m_view->selectionModel()->isSelected(m_index);
        // Only while the list has the focus is its current row where the keyboard is.
        st.focused = m_view->hasFocus() && m_view->currentIndex() == m_index;
        if (!m_view->isVisible()) st.invisible = true;
        // An item scrolled out of the viewport is still a child of the list, and is marked
        // offscreen so that a reader can tell.
        if (!m_view->viewport()->rect().intersects(m_view->visualRect(m_index))) st.offscreen = true;
        if (flags & Qt::ItemIsUserCheckable) {
            st.checkable = true;
            st.checked = m_index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        }
        return st;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    // Toggle chooses the item or lets it go, as with the toolkit's own lists.
    QStringList actionNames() const override
    {
        return isValid() && m_view->selectionMode() != QAbstractItemView::NoSelection ? QStringList{toggleAction()}
                                                                                      : QStringList{};
    }
    void doAction(const QString& action) override
    {
        // The action is checked again here, since a client may call it on an element whose row has
        // gone or with a name that was not offered.
        if (!isValid() || action != toggleAction() || m_view->selectionMode() == QAbstractItemView::NoSelection) return;
        QItemSelectionModel* selection = m_view->selectionModel();
        if (selection->isSelected(m_index)) {
            selection->select(m_index, QItemSelectionModel::Deselect);
            return;
        }
        // The selection model does not know the view's selection mode: Select alone would add a
        // second chosen row to a single selection list.
        if (m_view->selectionMode() == QAbstractItemView::SingleSelection) m_view->clearSelection();
        selection->select(m_index, QItemSelectionModel::Select);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    const QPersistentModelIndex& index() const { return m_index; }

private:
    // The title of the section the item stands in: the nearest header above it.
    QString sectionTitle() const
    {
        SectionItems* items = SectionItems::of(m_view);
        for (int row = m_index.row() - 1; items && row >= 0; --row) {
            if (!items->isHeader(row)) continue;
            const QModelIndex header = QModelIndex(m_index).siblingAtRow(row);
            const QString said = header.data(Qt::AccessibleTextRole).toString();
            return said.isEmpty() ? header.data(Qt::DisplayRole).toString() : said;
        }
        return {};
    }

    QPointer<QAbstractItemView> m_view;
    QPersistentModelIndex m_index;
};

// Returns the same element for the same row until forget() runs, so a client's reference stays
// meaningful between questions. A place of -1, which itemIndex gives for a header, yields null,
// and focusChild and childAt rely on that.
QAccessibleInterface* SectionItems::element(int item)
{
    const QList<int>& rows = itemRows();
    if (item < 0 || item >= rows.size()) return nullptr;
    const int row = rows.at(item);
    if (const auto it = m_elements.constFind(row); it != m_elements.constEnd())
        if (QAccessibleInterface* made = QAccessible::accessibleInterface(*it)) return made;
    auto* made = new SectionItemElement(m_view, m_view->model()->index(row, 0, m_view->rootIndex()));
    // Registering gives the element to the toolkit's cache, which owns it from here on.
    m_elements.insert(row, QAccessible::registerAccessibleInterface(made));
    return made;
}

// The list itself: its items as its children, headers left out.
class SectionedListElement : public QAccessibleWidget {
public:
    explicit SectionedListElement(QAbstractItemView* view) : QAccessibleWidget(view, QAccessible::List) {}

    int childCount() const override
    {
        SectionItems* items = this->items();
        return items ? int(items->itemRows().size()) : 0;
    }
    QAccessibleInterface* child(int index) const override
    {
        SectionItems* items = this->items();
        return items ? items->element(index) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // The toolkit may pass an element of another kind; the cast then gives null and the answer
        // is -1.
        const auto* item = dynamic_cast<const SectionItemElement*>(child);
        SectionItems* items = this->items();
        return item && items && item->index().isValid() ? items->itemIndex(item->index().row()) : -1;
    }
    QAccessibleInterface* focusChild() const override
    {
        const QModelIndex current = view()->currentIndex();
        SectionItems* items = this->items();
        // Without the keyboard focus in the list there is no focused child, even though a current
        // row may be set.
        if (!view()->hasFocus() || !current.isValid() || !items) return nullptr;
        return items->element(items->itemIndex(current.row()));
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        const QPoint at = view()->viewport()->mapFromGlobal(QPoint(x, y));
        // Points on the frame or the scroll bars lie outside the viewport and hit no item.
        const QModelIndex index = view()->viewport()->rect().contains(at) ? view()->indexAt(at) : QModelIndex();
        SectionItems* items = this->items();
        return index.isValid() && items ? items->element(items->itemIndex(index.row())) : nullptr;
    }

private:
    QAbstractItemView* view() const { return static_cast<QAbstractItemView*>(widget()); }
    SectionItems* items() const { return SectionItems::of(view()); }
};

// Null for anything but a described view, which lets the toolkit go on to its other factories and
// give the usual element.
QAccessibleInterface* sectionedListElement(const QString&, QObject* object)
{
    auto* view = qobject_cast<QAbstractItemView*>(object);
    return view && SectionItems::of(view) ? new SectionedListElement(view) : nullptr;
}

}  // namespace

void describeSectionHeaders(QAbstractItemView* view, int headerRole)
{
    static bool installed = false;
    if (!installed) {
        installed = true;
        QAccessible::installFactory(&sectionedListElement);
    }
    // A second call for the same view changes nothing, so the header role of the first call stays.
    if (SectionItems::of(view)) return;
    // Owned by the view. It has to exist before the query below, because the factory makes the
    // sectioned element only when it finds this object.
    new SectionItems(view, headerRole);
    // An element made before this one is handed out no more.
    if (QAccessibleInterface* face = QAccessible::queryAccessibleInterface(view);
        face && !dynamic_cast<SectionedListElement*>(face))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(face));
}

int accessibleItemIndex(const QAbstractItemView* view, int row)
{
    SectionItems* items = SectionItems::of(view);
    return items ? items->itemIndex(row) : row;
}

}  // namespace quilo::ui
