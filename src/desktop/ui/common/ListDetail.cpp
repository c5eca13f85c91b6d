#include "desktop/ui/common/ListDetail.h"

#include "desktop/text/Strings.h"
#include "desktop/ui/common/Editing.h"
#include "desktop/ui/common/TextStyle.h"
#include "desktop/ui/common/Widgets.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

namespace quilo::ui {

namespace {
constexpr int kListMinWidth = 170;  // narrower than the usual 250 only in a small window
constexpr int kListWidth = 300;
constexpr int kListMaxWidth = 350;
}  // namespace

void markListRow(QWidget* row, QLabel* title, QLabel* detail, SwitchButton* toggle)
{
    row->setProperty("listRow.title", QVariant::fromValue<QObject*>(title));
    row->setProperty("listRow.detail", QVariant::fromValue<QObject*>(detail));
    row->setProperty("listRow.toggle", QVariant::fromValue<QObject*>(toggle));
}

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
    if (toggle && toggle->accessibleName() != title->text()) toggle->setAccessibleName(title->text());
}
}  // namespace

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

RecordList::RecordList(QWidget* parent) : QListWidget(parent)
{
    // The selection's fill is the accent the rows' texts are readable on.
    QPalette selection = palette();
    for (auto group : {QPalette::Active, QPalette::Inactive})
        selection.setColor(group, QPalette::Highlight, roleColor(ColorRole::accent));
    setPalette(selection);
    verticalScrollBar()->installEventFilter(this);
    keepScrollBarRoom();
}

bool RecordList::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == verticalScrollBar()
        && (event->type() == QEvent::Show || event->type() == QEvent::Hide || event->type() == QEvent::StyleChange))
        keepScrollBarRoom();
    return QListWidget::eventFilter(watched, event);
}

void RecordList::keepScrollBarRoom()
{
    // While the bar is hidden, its room stays empty beside the rows.
    const int room = verticalScrollBar()->isVisibleTo(this)
        ? 0
        : style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
    const QMargins margins = isRightToLeft() ? QMargins(room, 0, 0, 0) : QMargins(0, 0, room, 0);
    if (viewportMargins() != margins) setViewportMargins(margins);
}

QSplitter* makePageSplitter(const QString& objectName, QWidget* parent)
{
    auto* splitter = new QSplitter(Qt::Horizontal, parent);
    splitter->setObjectName(objectName);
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
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({kListWidth, 2 * kListWidth});
}

QLayout* makePageTitleBar(const char* titleKey, QPushButton* action)
{
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 10, 16, 10);
    bar->addWidget(makeTextLabel(titleKey, TextStyle::title2));
    bar->addStretch();
    bar->addWidget(action);
    return bar;
}

void ListDetailSplit::showEmptyState(bool empty) const { listStack->setCurrentIndex(empty ? 1 : 0); }

void ListDetailSplit::showDetail(QWidget* detail) const
{
    if (!detail) {
        detailStack->setCurrentIndex(0);
        return;
    }
    if (detailStack->indexOf(detail) < 0) detailStack->addWidget(detail);
    detailStack->setCurrentWidget(detail);
}

ListDetailSplit buildListDetailSplit(const QString& page, const ListDetailTexts& texts, std::function<void()> onCreate,
                                     std::function<void(std::optional<QUuid>)> onSelect)
{
    ListDetailSplit split;
    split.list = new RecordList;
    split.list->setObjectName(page + QStringLiteral(".list"));
    split.list->setAccessibleName(uiText(page.toLatin1().constData()));
    split.list->setSelectionMode(QAbstractItemView::SingleSelection);
    split.list->setFrameShape(QFrame::NoFrame);
    QObject::connect(split.list, &QListWidget::currentItemChanged, split.list, [onSelect](QListWidgetItem* item) {
        onSelect(item ? std::optional<QUuid>(item->data(Qt::UserRole).toUuid()) : std::nullopt);
    });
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
    emptyLayout->addWidget(emptyTitle);
    emptyLayout->addWidget(emptySubtitle);
    emptyLayout->addSpacing(8);
    emptyLayout->addWidget(emptyNew, 0, Qt::AlignHCenter);
    emptyLayout->addStretch();

    split.listStack = new QStackedWidget;
    split.listStack->addWidget(split.list);
    split.listStack->addWidget(empty);

    QLabel* placeholder = makePlaceholder(texts.placeholder);
    placeholder->setObjectName(page + QStringLiteral(".placeholder"));
    split.detailStack = new QStackedWidget;
    split.detailStack->addWidget(placeholder);

    split.splitter = makePageSplitter(page + QStringLiteral(".split"));
    placePageSplit(split.splitter, split.listStack, split.detailStack);
    return split;
}

}  // namespace quilo::ui
