#include "desktop/ui/library/LibraryList.h"

#include "desktop/text/Strings.h"
#include "desktop/ui/common/Palette.h"
#include "desktop/ui/common/TextStyle.h"
#include "desktop/ui/common/Widgets.h"

#include <QLocale>
#include <QRegularExpression>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyledItemDelegate>

namespace quilo::ui {

namespace {
constexpr int kSideMargin = 10;     // inside the rounded selection
constexpr int kRowInset = 6;        // between the list edge and a row's selection
constexpr int kVerticalMargin = 4;  // above and below a row's lines, plus spacing
constexpr int kLineSpacing = 4;
constexpr int kPreviewLines = 2;
constexpr int kHeaderHeight = 28;

class LibraryRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (index.data(LibraryList::kIsHeaderRole).toBool()) return {option.rect.width(), kHeaderHeight};
        const int width = textWidth(option);
        const QFont body = textFont(TextStyle::body);
        const int lines = int(wrapToLines(index.data(Qt::DisplayRole).toString(), body, width, kPreviewLines).size());
        const int height = kVerticalMargin * 2 + 4 + lines * QFontMetrics(body).lineSpacing() + kLineSpacing +
                           QFontMetrics(textFont(TextStyle::caption)).height();
        return {option.rect.width(), height};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QPalette& palette = option.palette;
        if (index.data(LibraryList::kIsHeaderRole).toBool()) {
            painter->setFont(systemFont(11, QFont::DemiBold));
            painter->setPen(roleColor(ColorRole::secondary, palette));
            const QRect r = option.rect.adjusted(kRowInset + kSideMargin, 8, -kRowInset, 0);
            painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                              index.data(Qt::DisplayRole).toString());
            painter->restore();
            return;
        }
        const bool selected = option.state & QStyle::State_Selected;
        const QRect card = option.rect.adjusted(kRowInset, 1, -kRowInset, -1);
        if (selected || (option.state & QStyle::State_MouseOver)) {
            QPainterPath path;
            path.addRoundedRect(QRectF(card), 6, 6);
            painter->fillPath(path, roleColor(selected ? ColorRole::accent : ColorRole::separator, palette));
        }
        if (option.state & QStyle::State_HasFocus) {
            // The keyboard's row, on the selection fill or off it.
            painter->setPen(QPen(focusRingColor(), 1.5));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(QRectF(card).adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
        }
        const QColor primary = selected ? palette.color(QPalette::HighlightedText) : roleColor(ColorRole::primary, palette);
        QColor secondary = primary;
        secondary.setAlphaF(selected ? 0.8f : roleColor(ColorRole::secondary, palette).alphaF());

        const QFont body = textFont(TextStyle::body);
        const QFontMetrics bodyMetrics(body);
        const int width = textWidth(option);
        int y = card.top() + kVerticalMargin + 2;
        const int x = card.left() + kSideMargin;
        painter->setFont(body);
        painter->setPen(primary);
        for (const QString& line : wrapToLines(index.data(Qt::DisplayRole).toString(), body, width, kPreviewLines)) {
            painter->drawText(QRect(x, y, width, bodyMetrics.lineSpacing()), Qt::AlignLeft | Qt::TextSingleLine, line);
            y += bodyMetrics.lineSpacing();
        }
        y += kLineSpacing;
        const QFont caption = textFont(TextStyle::caption);
        painter->setFont(caption);
        painter->setPen(secondary);
        painter->drawText(QRect(x, y, width, QFontMetrics(caption).height()), Qt::AlignLeft | Qt::TextSingleLine,
                          index.data(LibraryList::kTimeRole).toString());
        painter->restore();
    }

private:
    static int textWidth(const QStyleOptionViewItem& option)
    {
        return std::max(40, option.rect.width() - 2 * (kRowInset + kSideMargin));
    }
};
}  // namespace

QString libraryTimeText(const QDateTime& when, const QTimeZone& zone)
{
    // Hours and minutes only, whatever the locale's short form carries.
    QString format = QLocale().timeFormat(QLocale::ShortFormat);
    format.remove(QRegularExpression(QStringLiteral("[:.]?s+")));
    return QLocale().toString(when.toTimeZone(zone).time(), format);
}

QString libraryDateText(const QDateTime& when, const QTimeZone& zone)
{
    return QLocale().toString(when.toTimeZone(zone).date(), QLocale::LongFormat);
}

LibraryList::LibraryList(QWidget* parent) : QListWidget(parent)
{
    setItemDelegate(new LibraryRowDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setResizeMode(QListView::Adjust);
    // Rows wrap to the list's width: lay them out again on every change of
    // width (the view does so only for wrapping lists), or a row measured at
    // another width keeps a gap under it or cuts its last line.
    setWordWrap(true);
    setUniformItemSizes(false);
    setMouseTracking(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);

    // The keyboard entering the list marks its first row; Return or Space
    // choose the marked row, as a click does.
    chooseOnKeys(
        this, [](const QModelIndex& index) { return index.isValid() && !index.data(kIsHeaderRole).toBool(); },
        [this](const QModelIndex& index) {
            if (QListWidgetItem* item = itemFromIndex(index)) item->setSelected(true);
        });
    connect(this, &QListWidget::itemSelectionChanged, this, [this] {
        if (m_rebuilding) return;
        const auto items = selectedItems();
        if (items.isEmpty()) return;
        const QUuid id(items.first()->data(kIdRole).toString());
        if (!id.isNull()) Q_EMIT rowChosen(id);
    });
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        QListWidgetItem* item = itemAt(position);
        if (!item || item->data(kIsHeaderRole).toBool()) return;
        Q_EMIT rowMenuRequested(QUuid(item->data(kIdRole).toString()), viewport()->mapToGlobal(position));
    });
}

void LibraryList::setSections(const QList<LibrarySection<LibraryRow>>& sections, const QTimeZone& zone,
                              const std::optional<QUuid>& selected)
{
    m_rebuilding = true;
    const int scroll = verticalScrollBar()->value();
    clear();
    for (const auto& section : sections) {
        auto* header = new QListWidgetItem(uiText(dateGroupTitleKey(section.group)), this);
        header->setFlags(Qt::ItemIsEnabled);
        header->setData(kIsHeaderRole, true);
        for (const LibraryRow& row : section.items) {
            auto* item = new QListWidgetItem(row.preview, this);
            item->setData(kIdRole, row.id.toString(QUuid::WithoutBraces));
            item->setData(kTimeRole, libraryTimeText(row.createdAt, zone));
            item->setData(kIsHeaderRole, false);
            item->setData(Qt::AccessibleTextRole, row.preview);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        }
    }
    if (selected) {
        if (QListWidgetItem* item = itemForId(*selected)) item->setSelected(true);
    }
    verticalScrollBar()->setValue(scroll);
    m_rebuilding = false;
}

QListWidgetItem* LibraryList::itemForId(const QUuid& id) const
{
    const QString key = id.toString(QUuid::WithoutBraces);
    for (int i = 0; i < count(); ++i)
        if (item(i)->data(kIdRole).toString() == key) return item(i);
    return nullptr;
}

}  // namespace quilo::ui
