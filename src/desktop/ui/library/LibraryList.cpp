#include "desktop/ui/library/LibraryList.h"

#include "desktop/model/Recording.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/common/Palette.h"
#include "desktop/ui/common/TextStyle.h"
#include "desktop/ui/common/Widgets.h"

#include <QAbstractListModel>
#include <QEvent>
#include <QHash>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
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
constexpr int kRowIdRole = Qt::UserRole + 4;      // qint64, the row's key while it is listed
constexpr int kRoughTextRole = Qt::UserRole + 5;  // the start of the text, for an estimate of its lines
constexpr qsizetype kRoughLength = 103;           // a preview's length, give or take its marks
}  // namespace

// The rows of a library list, made when they are asked for: a section header
// or an item, whose preview and time of day are worked out the first time
// they are shown.
class LibraryListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // Returns the rows still listed whose text changed (an edited note): their
    // measured height no longer holds.
    QList<qint64> setSections(const QList<LibraryItem>& items, const QList<LibrarySection<qsizetype>>& sections,
                              const QTimeZone& zone)
    {
        QHash<qint64, QString> before;
        before.reserve(m_items.size());
        for (const LibraryItem& item : std::as_const(m_items)) before.insert(item.rowId, item.content);
        QList<qint64> changed;
        for (const auto& section : sections)
            for (qsizetype at : section.items)
                if (const auto it = before.constFind(items[at].rowId);
                    it != before.constEnd() && !it->isSharedWith(items[at].content) && *it != items[at].content)
                    changed.append(items[at].rowId);
        before = {};

        beginResetModel();
        m_zone = zone;
        // The items themselves are shared with whoever listed them (the
        // library's index, when nothing is searched): no copy per list.
        m_items = items;
        qsizetype lines = sections.size();
        for (const auto& section : sections) lines += section.items.size();
        m_lines = std::vector<int>();
        m_lines.reserve(std::size_t(lines));
        for (const auto& section : sections) {
            m_lines.push_back(-1 - int(section.group));
            for (qsizetype at : section.items) m_lines.push_back(int(at));
        }
        // Made for the rows seen only.
        m_previews = {};
        m_times = {};
        endResetModel();
        return changed;
    }

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_lines.size()); }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= int(m_lines.size())) return {};
        const int line = m_lines[std::size_t(index.row())];
        if (line < 0) {
            switch (role) {
            case Qt::DisplayRole: return uiText(dateGroupTitleKey(*dateGroupFromRaw(-1 - line)));
            case LibraryList::kIsHeaderRole: return true;
            default: return {};
            }
        }
        const LibraryItem& item = m_items[line];
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole: return preview(line);
        case LibraryList::kIdRole: return item.id.toString(QUuid::WithoutBraces);
        case Qt::AccessibleDescriptionRole:
        case LibraryList::kTimeRole: return time(line);
        case LibraryList::kIsHeaderRole: return false;
        case kRowIdRole: return item.rowId;
        case kRoughTextRole: return item.content.left(kRoughLength);
        default: return {};
        }
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        if (!index.isValid()) return Qt::NoItemFlags;
        return m_lines[std::size_t(index.row())] < 0 ? Qt::ItemIsEnabled : Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    }

    QModelIndex indexForId(const QUuid& id) const
    {
        for (std::size_t row = 0; row < m_lines.size(); ++row)
            if (m_lines[row] >= 0 && m_items[m_lines[row]].id == id) return index(int(row), 0);
        return {};
    }

private:
    QString preview(int line) const
    {
        auto it = m_previews.constFind(line);
        if (it == m_previews.constEnd()) it = m_previews.insert(line, recordPreview(m_items[line].content));
        return *it;
    }
    QString time(int line) const
    {
        auto it = m_times.constFind(line);
        if (it == m_times.constEnd()) it = m_times.insert(line, libraryTimeText(m_items[line].createdAt, m_zone));
        return *it;
    }

    QTimeZone m_zone;
    QList<LibraryItem> m_items;
    std::vector<int> m_lines;  // an item's position in m_items, or -1 - the group of a header
    // By position in m_items, for the rows made so far.
    mutable QHash<int, QString> m_previews;
    mutable QHash<int, QString> m_times;
};

namespace {

class LibraryRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (index.data(LibraryList::kIsHeaderRole).toBool()) return {option.rect.width(), kHeaderHeight};
        return {option.rect.width(), rowHeight(lines(option, index, false))};
    }

    // Rows whose text changed are measured again when next shown.
    void forget(const QList<qint64>& rows) const
    {
        for (qint64 row : rows) {
            m_measured.remove(row);
            m_estimated.remove(row);
        }
    }

    // Measures the row at the option's width unless that has been done;
    // true when its height differs from the estimate it was laid out with.
    bool measure(const QStyleOptionViewItem& option, const QModelIndex& index) const
    {
        if (index.data(LibraryList::kIsHeaderRole).toBool()) return false;
        const int width = textWidth(option);
        forgetOtherWidths(width);
        if (m_measured.contains(index.data(kRowIdRole).toLongLong())) return false;
        return lines(option, index, true) != estimate(index.data(kRoughTextRole).toString(), width);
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
            // The keyboard's row: on the selection fill in the selection's text colour, off it in the focus colour.
            painter->setPen(QPen(selected ? palette.color(QPalette::HighlightedText) : focusRingColor(), 1.5));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(QRectF(card).adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
        }
        const QColor primary =
            selected ? palette.color(QPalette::HighlightedText) : roleColor(ColorRole::primary, palette);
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

    // Asked for every listed row at each layout: the font metrics are read once.
    int rowHeight(int lines) const
    {
        if (m_lineSpacing < 0) {
            m_lineSpacing = QFontMetrics(textFont(TextStyle::body)).lineSpacing();
            m_captionHeight = QFontMetrics(textFont(TextStyle::caption)).height();
        }
        return kVerticalMargin * 2 + 4 + lines * m_lineSpacing + kLineSpacing + m_captionHeight;
    }

    void forgetOtherWidths(int width) const
    {
        if (width == m_width) return;
        m_measured.clear();
        m_estimated.clear();
        m_width = width;
    }

    // The preview's lines: as measured, or else (unless asked to measure) as estimated.
    int lines(const QStyleOptionViewItem& option, const QModelIndex& index, bool measure) const
    {
        const int width = textWidth(option);
        forgetOtherWidths(width);
        const qint64 key = index.data(kRowIdRole).toLongLong();
        if (const auto it = m_measured.constFind(key); it != m_measured.constEnd()) return *it;
        if (!measure) {
            // Each search lays out every row it lists again: a row is estimated once per width.
            if (const auto it = m_estimated.constFind(key); it != m_estimated.constEnd()) return *it;
            const int estimated = estimate(index.data(kRoughTextRole).toString(), width);
            m_estimated.insert(key, estimated);
            return estimated;
        }
        const QString preview = index.data(Qt::DisplayRole).toString();
        const int measured = int(wrapToLines(preview, textFont(TextStyle::body), width, kPreviewLines).size());
        m_measured.insert(key, measured);
        return measured;
    }

    // What a row not seen yet is laid out with, from the start of its text
    // (making its preview costs more): a line break or a text wider than the
    // row takes two lines. Measuring corrects it before the row is painted.
    int estimate(const QString& start, int width) const
    {
        if (start.contains(QLatin1Char('\n'))) return kPreviewLines;
        const QFontMetricsF metrics(textFont(TextStyle::body));
        if (m_advances.empty()) {
            m_advances.resize(256);
            for (int c = 0; c < 256; ++c) m_advances[std::size_t(c)] = float(metrics.horizontalAdvance(QChar(c)));
            m_average = float(metrics.averageCharWidth());
        }
        float total = 0;
        for (QChar c : start) total += c.unicode() < 256 ? m_advances[c.unicode()] : m_average;
        return total <= float(width) ? 1 : kPreviewLines;
    }

    mutable QHash<qint64, int> m_measured;   // lines per row, at m_width
    mutable QHash<qint64, int> m_estimated;  // lines per row not measured yet, at m_width
    mutable int m_lineSpacing = -1;
    mutable int m_captionHeight = 0;
    mutable int m_width = -1;
    mutable std::vector<float> m_advances;
    mutable float m_average = 0;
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

QLabel* makeLibraryDateLabel(const QDateTime& when, const QTimeZone& zone, const QString& objectName)
{
    const QLocale locale;
    const QDate date = when.toTimeZone(zone).date();
    // The locale's long pattern with abbreviated names keeps its order and words.
    QString abbreviated = locale.dateFormat(QLocale::LongFormat);
    abbreviated.replace(QLatin1String("dddd"), QLatin1String("ddd"))
        .replace(QLatin1String("MMMM"), QLatin1String("MMM"));
    auto* label = new ElidedLabel(libraryDateText(when, zone));
    setTextStyle(label, TextStyle::headline);
    label->setShorterTexts({locale.toString(date, abbreviated), locale.toString(date, QLocale::ShortFormat)});
    label->setObjectName(objectName);
    return label;
}

LibraryList::LibraryList(QWidget* parent) : SectionedView<QListView>(parent), m_model(new LibraryListModel(this))
{
    setModel(m_model);
    describeSectionHeaders(this, kIsHeaderRole);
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
        [this](const QModelIndex& index) { selectionModel()->select(index, QItemSelectionModel::ClearAndSelect); });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_rebuilding) return;
        const QModelIndexList chosen = selectionModel()->selectedIndexes();
        if (chosen.isEmpty()) return;
        const QUuid id(chosen.first().data(kIdRole).toString());
        if (!id.isNull()) Q_EMIT rowChosen(id);
    });
    // Seen before the keys' own filter: the row kept for the keyboard comes first.
    installEventFilter(this);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        const QModelIndex index = indexAt(position);
        if (!index.isValid() || index.data(kIsHeaderRole).toBool()) return;
        Q_EMIT rowMenuRequested(QUuid(index.data(kIdRole).toString()), viewport()->mapToGlobal(position));
    });
}

void LibraryList::setSections(const QList<LibraryItem>& items, const QList<LibrarySection<qsizetype>>& sections,
                              const QTimeZone& zone, const std::optional<QUuid>& selected)
{
    m_rebuilding = true;
    const int scroll = verticalScrollBar()->value();
    const QList<qint64> changed = m_model->setSections(items, sections, zone);
    static_cast<LibraryRowDelegate*>(itemDelegate())->forget(changed);
    if (selected) {
        if (const QModelIndex index = m_model->indexForId(*selected); index.isValid())
            selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    }
    verticalScrollBar()->setValue(scroll);
    m_rebuilding = false;
    placeKeyboard();
}

std::optional<QUuid> LibraryList::neighbourOf(const QUuid& id) const
{
    const QModelIndex at = indexForId(id);
    if (!at.isValid()) return std::nullopt;
    auto itemAt = [this](int row) -> std::optional<QUuid> {
        const QModelIndex index = m_model->index(row, 0);
        if (index.data(kIsHeaderRole).toBool()) return std::nullopt;
        return QUuid(index.data(kIdRole).toString());
    };
    for (int row = at.row() + 1; row < m_model->rowCount(); ++row)
        if (auto next = itemAt(row)) return next;
    for (int row = at.row() - 1; row >= 0; --row)
        if (auto previous = itemAt(row)) return previous;
    return std::nullopt;
}

void LibraryList::keepKeyboardOn(const std::optional<QUuid>& id)
{
    m_keyboardRow = id;
    placeKeyboard();
}

void LibraryList::placeKeyboard()
{
    if (!m_keyboardRow || !hasFocus()) return;
    const QModelIndex index = indexForId(*m_keyboardRow);
    if (!index.isValid() || index == currentIndex()) return;
    m_placing = true;
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    m_placing = false;
}

void LibraryList::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    // The keyboard moved on by itself: the kept row is let go.
    if (!m_placing && !m_rebuilding && current.isValid()) m_keyboardRow.reset();
    SectionedView<QListView>::currentChanged(current, previous);
}

bool LibraryList::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this && event->type() == QEvent::FocusIn) placeKeyboard();
    if (watched == this && event->type() == QEvent::FocusOut) m_keyboardRow.reset();
    return QListView::eventFilter(watched, event);
}

QModelIndex LibraryList::indexForId(const QUuid& id) const { return m_model->indexForId(id); }

int LibraryList::count() const { return m_model->rowCount(); }

void LibraryList::doItemsLayout()
{
    QListView::doItemsLayout();
    if (m_measuring) return;
    // The rows on screen are measured before they are painted; rows that
    // turn out shorter than estimated may bring further rows on screen.
    for (int pass = 0; pass < 8 && measureShownRows(); ++pass) QListView::doItemsLayout();
}

void LibraryList::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    // Rows measured on arrival may move the row: scroll again until it stays.
    for (int pass = 0; pass < 8; ++pass) {
        const QRect before = visualRect(index);
        QListView::scrollTo(index, hint);
        if (visualRect(index) == before && pass > 0) break;
    }
}

void LibraryList::scrollContentsBy(int dx, int dy)
{
    QListView::scrollContentsBy(dx, dy);
    if (m_measuring) return;
    bool changed = false;
    for (int pass = 0; pass < 8 && measureShownRows(); ++pass) {
        changed = true;
        QListView::doItemsLayout();
    }
    if (changed) viewport()->update();
}

bool LibraryList::measureShownRows()
{
    auto* delegate = static_cast<LibraryRowDelegate*>(itemDelegate());
    if (!delegate || m_model->rowCount() == 0) return false;
    m_measuring = true;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = QRect(0, 0, viewport()->width(), 0);
    bool changed = false;
    const int bottom = viewport()->height();
    for (QModelIndex index = indexAt(QPoint(0, 0)); index.isValid(); index = index.siblingAtRow(index.row() + 1)) {
        if (visualRect(index).top() >= bottom) break;
        if (delegate->measure(option, index)) changed = true;
    }
    m_measuring = false;
    return changed;
}

}  // namespace quilo::ui
