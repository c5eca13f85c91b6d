/*
 * Builds pages that show a list of records beside the chosen one, and keeps the rows' colours,
 * spoken names and keyboard use in step. A page marks the parts of a row widget once; they are
 * kept as properties on the row and read back for painting, naming, the Space key and screen
 * readers. A change of the current row tells the page which record to show, while a change of
 * selection repaints the rows. The two can differ: after a removal a row can be current without
 * being chosen.
 */
#include "desktop/ui/common/ListDetail.h"

#include "desktop/model/StoreFailure.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/common/Editing.h"
#include "desktop/ui/common/TextStyle.h"
#include "desktop/ui/common/Widgets.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

namespace quilo::ui {

namespace {
constexpr int kListMinWidth = 170;  // narrower than the usual 250 only in a small window
constexpr int kListWidth = 300;
constexpr int kListMaxWidth = 350;
}  // namespace

// Any part may be null, and reading it back then gives null, as it does for a row never marked.
// The properties hold plain pointers, so the parts must live as long as the row; as its children
// they do.
void markListRow(QWidget* row, QLabel* title, QLabel* detail, SwitchButton* toggle)
{
    row->setProperty("listRow.title", QVariant::fromValue<QObject*>(title));
    row->setProperty("listRow.detail", QVariant::fromValue<QObject*>(detail));
    row->setProperty("listRow.toggle", QVariant::fromValue<QObject*>(toggle));
    // The list is the keyboard's stop and Space on a row turns its switch.
    if (toggle) toggle->setFocusPolicy(Qt::NoFocus);
}

// A row without a switch counts as on. An off row shows its title in the secondary colour, or
// slightly faded when selected, so the switch's state must be set before this is called.
void paintListRow(QWidget* row, bool selected)
{
    auto part = [row](const char* name) { return row->property(name).value<QObject*>(); };
    auto* title = qobject_cast<QLabel*>(part("listRow.title"));
    auto* detail = qobject_cast<QLabel*>(part("listRow.detail"));
    auto* toggle = qobject_cast<SwitchButton*>(part("listRow.toggle"));
    const bool on = !toggle || toggle->isChecked();
    auto paint = [selected](QLabel* label, ColorRole role, bool full) {
        if (!label) return;
        if (!selected) {
            setTextColorRole(label, role);
            return;
        }
        // The accent fill is behind the text: the selection's text colour,
        // a little fainter for what is not the row's live title (the accent
        // is dark enough for that to stay readable).
        QColor text = QApplication::palette().color(QPalette::HighlightedText);
        if (!full) text.setAlphaF(0.85f);
        // Starts from the label's own palette and changes only the text roles, in the active and
        // the inactive group, so the row reads the same when the window loses the focus.
        QPalette palette = label->palette();
        for (auto group : {QPalette::Active, QPalette::Inactive})
            for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
                palette.setColor(group, role, text);
        label->setPalette(palette);
    };
    paint(title, on ? ColorRole::primary : ColorRole::secondary, on);
    paint(detail, ColorRole::tertiary, false);
    if (toggle) toggle->setOnSelection(selected);
}

namespace {
// Stores the row's spoken name and description in its item, where RecordRowElement reads them.
// Data is written only where the text differs, so a repaint of unchanged rows sets nothing.
// Without a title the row is left unnamed.
void nameListRow(QListWidgetItem* item, QWidget* row)
{
    auto part = [row](const char* name) { return row->property(name).value<QObject*>(); };
    auto* title = qobject_cast<QLabel*>(part("listRow.title"));
    auto* detail = qobject_cast<QLabel*>(part("listRow.detail"));
    auto* toggle = qobject_cast<SwitchButton*>(part("listRow.toggle"));
    if (!title) return;
    const QString name = toggle
        ? uiTextArg("list_row_name", {title->text(), uiText(toggle->isChecked() ? "list_row_on" : "list_row_off")})
        : title->text();
    const QString description = detail ? detail->text() : QString();
    if (item->data(Qt::AccessibleTextRole).toString() != name) item->setData(Qt::AccessibleTextRole, name);
    if (item->data(Qt::AccessibleDescriptionRole).toString() != description)
        item->setData(Qt::AccessibleDescriptionRole, description);
    // The switch is named by the title alone, since a screen reader tells its checked state by
    // itself.
    if (toggle && toggle->accessibleName() != title->text()) toggle->setAccessibleName(title->text());
}
}  // namespace

// Call it after filling the list or changing a row's texts or switch: both the colours and the
// spoken on or off are worked out from them here. Items without a row widget are passed over.
void paintListRows(QListWidget* list)
{
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* item = list->item(i);
        if (QWidget* row = list->itemWidget(item)) {
            paintListRow(row, item->isSelected());
            nameListRow(item, row);
        }
    }
}

namespace {

// The list whose row `row` is, when it is one of a record list's rows.
RecordList* listOfRow(const QWidget* row)
{
    // An item's widget is a child of the viewport, and the viewport a child of the list. The
    // comparison at the end turns away widgets at the same depth that are not rows, such as a
    // scroll bar, which sits in a container of its own under the list.
    QWidget* viewport = row ? row->parentWidget() : nullptr;
    auto* list = viewport ? qobject_cast<RecordList*>(viewport->parentWidget()) : nullptr;
    return list && list->viewport() == viewport ? list : nullptr;
}

// Searches row by row, as a widget does not know its item. Gives null for a null list or a widget
// that is no longer in it, and the callers check for that.
QListWidgetItem* itemOfRow(const RecordList* list, const QWidget* row)
{
    for (int i = 0; list && i < list->count(); ++i)
        if (list->itemWidget(list->item(i)) == row) return list->item(i);
    return nullptr;
}

// A record list as a screen reader browses it: its rows, in order, as its
// children (the item view's own elements leave the rows' widgets, and with
// them the switches, out of the tree). Child i is row i, as the view's focus
// and selection events count.
class RecordListElement : public QAccessibleWidget {
public:
    explicit RecordListElement(RecordList* list) : QAccessibleWidget(list, QAccessible::List) {}

    int childCount() const override { return list()->count(); }
    // An item without a widget still counts as a child but gives null here, so the numbers of the
    // rows after it do not shift.
    QAccessibleInterface* child(int index) const override
    {
        QListWidgetItem* item = list()->item(index);
        QWidget* row = item ? list()->itemWidget(item) : nullptr;
        return row ? QAccessible::queryAccessibleInterface(row) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        auto* row = child ? qobject_cast<QWidget*>(child->object()) : nullptr;
        QListWidgetItem* item = itemOfRow(list(), row);
        return item ? list()->row(item) : -1;
    }
    // The list itself holds the keyboard focus and its rows do not, so the current row is reported
    // as the focused child.
    QAccessibleInterface* focusChild() const override
    {
        if (!list()->hasFocus() || !list()->currentItem()) return nullptr;
        QWidget* row = list()->itemWidget(list()->currentItem());
        return row ? QAccessible::queryAccessibleInterface(row) : nullptr;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        // Screen readers ask in screen coordinates, while itemAt takes those of the viewport. A
        // point outside the viewport, on the scroll bar for one, belongs to no row.
        const QPoint at = list()->viewport()->mapFromGlobal(QPoint(x, y));
        QListWidgetItem* item = list()->viewport()->rect().contains(at) ? list()->itemAt(at) : nullptr;
        return item ? child(list()->row(item)) : nullptr;
    }

private:
    RecordList* list() const { return static_cast<RecordList*>(widget()); }
};

// One row of a record list: its name says whether it is on, it is
// selectable and checkable, and Toggle turns its switch (where the item
// view's own row would select the row).
class RecordRowElement : public QAccessibleWidget {
public:
    explicit RecordRowElement(QWidget* row) : QAccessibleWidget(row, QAccessible::ListItem) {}

    // Skips the viewport, the widget's real parent, so that going up from a row leads to the same
    // list element whose children include the row.
    QAccessibleInterface* parent() const override
    {
        RecordList* list = listOfRow(widget());
        return list ? QAccessible::queryAccessibleInterface(list) : QAccessibleWidget::parent();
    }
    // Name and description come from the item, as nameListRow left them; other texts, and a row
    // whose item is gone, fall back to the widget's own.
    QString text(QAccessible::Text t) const override
    {
        QListWidgetItem* item = this->item();
        switch (t) {
        case QAccessible::Name:
            if (item) return item->data(Qt::AccessibleTextRole).toString();
            break;
        case QAccessible::Description:
            if (item) return item->data(Qt::AccessibleDescriptionRole).toString();
            break;
        default: break;
        }
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State st = QAccessibleWidget::state();
        RecordList* list = listOfRow(widget());
        QListWidgetItem* item = this->item();
        if (!list || !item) return st;
        st.focusable = true;
        st.selectable = true;
        st.selected = item->isSelected();
        // The row widget never has the focus in the keyboard's sense used here: the row is focused
        // when the list is and the row is its current one.
        st.focused = list->hasFocus() && list->currentItem() == item;
        // A row partly in view counts as shown. In a viewport 400 high, a row at y 390 still meets
        // it, and one at 420 is off screen.
        const QRect shown(widget()->mapTo(list->viewport(), QPoint()), widget()->size());
        if (!shown.intersects(list->viewport()->rect())) st.offscreen = true;
        if (SwitchButton* toggle = list->toggleOf(item)) {
            st.checkable = true;
            st.checked = toggle->isChecked();
        }
        return st;
    }
    QStringList actionNames() const override
    {
        QStringList names;
        RecordList* list = listOfRow(widget());
        if (list && list->toggleOf(item())) names << toggleAction();
        names << setFocusAction();
        return names;
    }
    void doAction(const QString& action) override
    {
        RecordList* list = listOfRow(widget());
        QListWidgetItem* item = this->item();
        if (!list || !item) return;
        if (action == toggleAction()) {
            // A click rather than setChecked, so that the handlers of a user's click run too.
            if (SwitchButton* toggle = list->toggleOf(item)) toggle->click();
        } else if (action == setFocusAction()) {
            // Making the row current also selects it in a single-selection list, so the page shows
            // its record, as when the user moves there.
            list->setCurrentItem(item);
            list->setFocus(Qt::OtherFocusReason);
        }
    }
    // Names the key that keyPressEvent handles; change the two together.
    QStringList keyBindingsForAction(const QString& action) const override
    {
        return action == toggleAction() ? QStringList{QStringLiteral("Space")} : QStringList{};
    }

private:
    QListWidgetItem* item() const { return itemOfRow(listOfRow(widget()), widget()); }
};

// Qt asks this for objects of all kinds. Null leaves the object to the other factories, so widgets
// outside a record list keep their usual elements.
QAccessibleInterface* recordListElement(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) return nullptr;
    if (auto* list = qobject_cast<RecordList*>(widget)) return new RecordListElement(list);
    if (listOfRow(widget)) return new RecordRowElement(widget);
    return nullptr;
}

// Called from the list's constructor, so the factory is in place before a screen reader can ask
// for an element of the first list.
void describeRecordListsToScreenReaders()
{
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(&recordListElement);
}

}  // namespace

RecordList::RecordList(QWidget* parent) : SectionedView<QListWidget>(parent)
{
    describeRecordListsToScreenReaders();
    // The selection's fill is the accent the rows' texts are readable on.
    QPalette selection = palette();
    for (auto group : {QPalette::Active, QPalette::Inactive})
        selection.setColor(group, QPalette::Highlight, roleColor(ColorRole::accent));
    setPalette(selection);
    // The bar's own show and hide events do not reach the list, so they are watched for here and
    // answered in eventFilter.
    verticalScrollBar()->installEventFilter(this);
    keepScrollBarRoom();
}

// Only looks on: the event still goes its normal way. A style change counts because the bar's
// width comes from the style.
bool RecordList::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == verticalScrollBar()
        && (event->type() == QEvent::Show || event->type() == QEvent::Hide || event->type() == QEvent::StyleChange))
        keepScrollBarRoom();
    return QListWidget::eventFilter(watched, event);
}

SwitchButton* RecordList::toggleOf(QListWidgetItem* item) const
{
    QWidget* row = item ? itemWidget(item) : nullptr;
    return row ? qobject_cast<SwitchButton*>(row->property("listRow.toggle").value<QObject*>()) : nullptr;
}

// With a current row, plain Space is used up here, so the base class does not take it as a key of
// its own. With no current row, or with a modifier held, the base class gets it.
void RecordList::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        if (QListWidgetItem* item = currentItem()) {
            // The row whose switch turns is the chosen one, its detail shown
            // (the keyboard's row is not chosen after a delete): made current
            // again, so that the page hears of it as of any row made current.
            if (!item->isSelected()) {
                {
                    const QSignalBlocker quiet(this);
                    // Making the current item current again would signal nothing, so the current
                    // index is cleared first, with the list's signals blocked. The block ends
                    // before setCurrentItem, whose signal the page must hear.
                    selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
                }
                setCurrentItem(item);
            }
            if (SwitchButton* toggle = toggleOf(item)) toggle->click();
            event->accept();
            return;
        }
    }
    QListWidget::keyPressEvent(event);
}

// Call it once the row is out of the list, with the index it had. The row that moved up into its
// place becomes current, or the last one when the end was removed: after row 4 of five goes, four
// are left and the clamp gives 3.
void RecordList::focusAfterRemoving(int row, QWidget* whenEmpty)
{
    if (count() == 0) {
        if (whenEmpty) whenEmpty->setFocus(Qt::OtherFocusReason);
        return;
    }
    {
        // Not chosen: the page is not told.
        const QSignalBlocker quiet(this);
        selectionModel()->setCurrentIndex(model()->index(std::clamp(row, 0, count() - 1), 0),
                                          QItemSelectionModel::NoUpdate);
    }
    // Comes after the current row is set, so that focusInEvent scrolls to the right one.
    setFocus(Qt::OtherFocusReason);
}

void RecordList::focusInEvent(QFocusEvent* event)
{
    SectionedView<QListWidget>::focusInEvent(event);
    // The row the keyboard is on shows, wherever the list was scrolled to.
    if (currentIndex().isValid()) scrollTo(currentIndex());
}

// Keeps the rows' width the same with and without the bar. With a 14 px bar in a list 300 wide,
// they get 286 either way: from the bar itself when it shows, from the margin when it does not.
void RecordList::keepScrollBarRoom()
{
    // While the bar is hidden, its room stays empty beside the rows.
    const int room = verticalScrollBar()->isVisibleTo(this)
        ? 0
        : style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
    const QMargins margins = isRightToLeft() ? QMargins(room, 0, 0, 0) : QMargins(0, 0, room, 0);
    // New margins lay the list out again, which can show or hide the bar and lead back here; the
    // comparison ends that round.
    if (viewportMargins() != margins) setViewportMargins(margins);
}

QSplitter* makePageSplitter(const QString& objectName, QWidget* parent)
{
    auto* splitter = new QSplitter(Qt::Horizontal, parent);
    splitter->setObjectName(objectName);
    // Dragging the handle stops at a pane's minimum width instead of folding the pane away.
    splitter->setChildrenCollapsible(false);
    splitter->setHandleWidth(1);
    splitter->setStyleSheet(QStringLiteral("QSplitter::handle { background: %1; }")
                                .arg(roleColor(ColorRole::separator).name(QColor::HexArgb)));
    return splitter;
}

void placePageSplit(QSplitter* splitter, QWidget* list, QWidget* detail, int detailMinWidth)
{
    list->setMinimumWidth(kListMinWidth);
    list->setMaximumWidth(kListMaxWidth);
    detail->setMinimumWidth(detailMinWidth);
    splitter->addWidget(list);
    splitter->addWidget(detail);
    // Stretch factors and sizes apply to panes already added, so they come after addWidget. Extra
    // width goes to the detail, and the first split is 300 to 600, fitted to the real width and
    // the limits above.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({kListWidth, 2 * kListWidth});
}

// The layout comes back without a parent; the action button gets its parent when the caller puts
// the layout into a widget.
QLayout* makePageTitleBar(const char* titleKey, QPushButton* action)
{
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 10, 16, 10);
    bar->addWidget(makeTextLabel(titleKey, TextStyle::title2));
    bar->addStretch();
    bar->addWidget(action);
    return bar;
}

QWidget* makeUnreadableState(const QString& page, QWidget* parent)
{
    auto* state = new QWidget(parent);
    state->setObjectName(page + QStringLiteral(".unreadable"));
    auto* layout = new QVBoxLayout(state);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->addStretch();
    QLabel* title = makeTextLabel("library_unreadable_title", TextStyle::title3, ColorRole::primary, state);
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    QLabel* reason = makeLabel(QString(), TextStyle::callout, ColorRole::secondary, state);
    // showUnreadableReason finds this label by its name, the state's own name plus ".reason", so
    // the two names must change together.
    reason->setObjectName(page + QStringLiteral(".unreadable.reason"));
    reason->setAlignment(Qt::AlignCenter);
    reason->setWordWrap(true);
    layout->addWidget(title);
    layout->addWidget(reason);
    layout->addStretch();
    return state;
}

void showUnreadableReason(QWidget* state, const StoreError& error)
{
    // Does nothing when the label is not found.
    if (auto* reason = state->findChild<QLabel*>(state->objectName() + QStringLiteral(".reason")))
        reason->setText(libraryUnreadableDetail(error));
}

// A read failure wins over an empty list, which would otherwise invite the user to create records
// in a library that cannot be read. The indexes follow the order in which buildListDetailSplit
// adds the pages: list, empty, unreadable.
void ListDetailSplit::showState(bool empty, const std::optional<StoreError>& readFailure) const
{
    if (readFailure) showUnreadableReason(unreadable, *readFailure);
    listStack->setCurrentIndex(readFailure ? 2 : empty ? 1 : 0);
    if (create) create->setEnabled(!readFailure);
}

// Gives -1 when no row has the id. An item that stores no id reads as the null id, so a null id
// finds the first such item.
int ListDetailSplit::rowOf(const QUuid& id) const
{
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->data(Qt::UserRole).toUuid() == id) return i;
    return -1;
}

void ListDetailSplit::focusAfterRemoving(int row) const { list->focusAfterRemoving(row, emptyCreate); }

void ListDetailSplit::showDetail(QWidget* detail) const
{
    if (!detail) {
        detailStack->setCurrentIndex(0);
        return;
    }
    // The stack takes over a detail the first time it is shown. Details shown earlier stay in the
    // stack, hidden, until they are deleted.
    if (detailStack->indexOf(detail) < 0) detailStack->addWidget(detail);
    detailStack->setCurrentWidget(detail);
}

// The splitter comes back without a parent and owns the rest once it is filled. The page's name is
// both the prefix of the object names and the text key of the list's accessible name, so it must
// be a known key.
ListDetailSplit buildListDetailSplit(const QString& page, const ListDetailTexts& texts, std::function<void()> onCreate,
                                     std::function<void(std::optional<QUuid>)> onSelect)
{
    ListDetailSplit split;
    split.list = new RecordList;
    split.list->setObjectName(page + QStringLiteral(".list"));
    split.list->setAccessibleName(uiText(page.toLatin1().constData()));
    split.list->setSelectionMode(QAbstractItemView::SingleSelection);
    split.list->setFrameShape(QFrame::NoFrame);
    // No current item, as when the list is cleared, reaches the page as no id.
    QObject::connect(split.list, &QListWidget::currentItemChanged, split.list, [onSelect](QListWidgetItem* item) {
        onSelect(item ? std::optional<QUuid>(item->data(Qt::UserRole).toUuid()) : std::nullopt);
    });
    // Captures the list's pointer and not split, which is a local that is gone once the function
    // returns.
    QObject::connect(split.list, &QListWidget::itemSelectionChanged, split.list,
                     [list = split.list] { paintListRows(list); });

    auto* empty = new QWidget;
    empty->setObjectName(page + QStringLiteral(".empty"));
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLayout->addStretch();
    QLabel* emptyTitle = makeTextLabel(texts.emptyTitle, TextStyle::title3);
    emptyTitle->setAlignment(Qt::AlignCenter);
    QLabel* emptySubtitle = makeTextLabel(texts.emptySubtitle, TextStyle::callout, ColorRole::secondary);
    emptySubtitle->setAlignment(Qt::AlignCenter);
    emptySubtitle->setWordWrap(true);
    auto* emptyNew = makeButton(texts.createButton, {}, ButtonStyle::prominent, page + QStringLiteral(".empty.new"));
    QObject::connect(emptyNew, &QPushButton::clicked, empty, onCreate);
    split.emptyCreate = emptyNew;
    emptyLayout->addWidget(emptyTitle);
    emptyLayout->addWidget(emptySubtitle);
    emptyLayout->addSpacing(8);
    emptyLayout->addWidget(emptyNew, 0, Qt::AlignHCenter);
    emptyLayout->addStretch();

    split.listStack = new QStackedWidget;
    // The order sets the indexes that showState uses: 0 for the list, 1 for the empty page, 2 for
    // the unreadable one.
    split.listStack->addWidget(split.list);
    split.listStack->addWidget(empty);
    split.unreadable = makeUnreadableState(page);
    split.listStack->addWidget(split.unreadable);

    QLabel* placeholder = makePlaceholder(texts.placeholder);
    placeholder->setObjectName(page + QStringLiteral(".placeholder"));
    split.detailStack = new QStackedWidget;
    // Added first, so that it has index 0, which showDetail goes back to when there is no detail.
    split.detailStack->addWidget(placeholder);

    split.splitter = makePageSplitter(page + QStringLiteral(".split"));
    placePageSplit(split.splitter, split.listStack, split.detailStack);
    return split;
}

}  // namespace quilo::ui
