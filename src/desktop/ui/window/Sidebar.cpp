/*
 * Lists the window's tabs in sections and draws each row with a count badge and a status dot.
 * Everything a row shows lives in its item's data roles: the constructor fills them from kRows,
 * setCounts updates them, and the delegate and the tooltip code read them. A user's choice arrives
 * as a selection change, is reduced to exactly one tab and leaves as tabChosen, while
 * setSelectedTab marks a tab silently. The current row is kept apart from the selection and exists
 * to show where the keyboard is.
 */
#include "desktop/ui/window/Sidebar.h"

#include "desktop/text/Strings.h"
#include "desktop/ui/common/Icons.h"
#include "desktop/ui/common/Palette.h"
#include "desktop/ui/common/TextStyle.h"

#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QToolTip>

namespace quilo::ui {

namespace {
constexpr int kRowHeight = 30;
constexpr int kHeaderHeight = 30;
constexpr int kSpacerHeight = 14;
constexpr int kInset = 8;    // between the column edge and a row's highlight
constexpr int kPadding = 8;  // inside the highlight
constexpr int kItemSpacing = 6;
constexpr int kDotSize = 6;
constexpr int kIconSize = 16;

// The part of a row where its status dot is drawn (for the tooltip).
QRect dotRect(const QRect& row, const QModelIndex& index, const QFont& badgeFont)
{
    // Repeats the badge measurement of paint (text width plus 12), so the two must change
    // together. It takes the full row, not the inset highlight. With a right edge of 219 and a
    // number 6 wide, the badge is 18 wide, right becomes 219 - 8 - 8 - 18 - 6 = 179 and the dot
    // covers 173 to 178.
    const QString count = QString::number(index.data(Sidebar::kCountRole).toInt());
    const int badgeWidth = QFontMetrics(badgeFont).horizontalAdvance(count) + 12;
    const int right = row.right() - kInset - kPadding - badgeWidth - kItemSpacing;
    return {right - kDotSize, row.center().y() - kDotSize / 2, kDotSize, kDotSize};
}

// Shared by painting and the tooltip test; measuring with two different fonts would move the
// tooltip's area off the dot.
QFont badgeFont() { return systemFont(10, QFont::Medium); }

// Paints rows entirely by itself, working inwards from both ends: the icon from the left, the
// badge and then the dot from the right, and last the title in the space between.
class SidebarDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (index.data(Sidebar::kIsHeaderRole).toBool())
            return {option.rect.width(),
                    index.data(Qt::DisplayRole).toString().isEmpty() ? kSpacerHeight : kHeaderHeight};
        return {option.rect.width(), kRowHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QPalette& palette = option.palette;
        if (index.data(Sidebar::kIsHeaderRole).toBool()) {
            // A heading is no choice, yet no disabled text either: the active colours.
            QPalette active = palette;
            active.setCurrentColorGroup(QPalette::Active);
            painter->setFont(systemFont(11, QFont::DemiBold));
            painter->setPen(roleColor(ColorRole::secondary, active));
            painter->drawText(option.rect.adjusted(kInset + kPadding, 6, -kInset, 0), Qt::AlignLeft | Qt::AlignVCenter,
                              index.data(Qt::DisplayRole).toString());
            // The early return needs its own restore to balance the save above.
            painter->restore();
            return;
        }
        const bool selected = option.state & QStyle::State_Selected;
        const QRect row = option.rect.adjusted(kInset, 1, -kInset, -1);
        if (selected || (option.state & QStyle::State_MouseOver)) {
            QPainterPath path;
            path.addRoundedRect(QRectF(row), 6, 6);
            painter->fillPath(
                path, selected ? roleColor(ColorRole::accent, palette) : roleColor(ColorRole::separator, palette));
        }
        const QColor text =
            selected ? palette.color(QPalette::HighlightedText) : roleColor(ColorRole::primary, palette);

        int x = row.left() + kPadding;
        const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
        icon.paint(painter, QRect(x, row.center().y() - kIconSize / 2, kIconSize, kIconSize), Qt::AlignCenter,
                   selected ? QIcon::Selected : QIcon::Normal);
        x += kIconSize + 8;

        int right = row.right() - kPadding;
        const QVariant count = index.data(Sidebar::kCountRole);
        // An unset count differs from a stored 0: the status row has no badge, while an empty
        // history shows 0.
        if (count.isValid()) {
            // The badge: the number on a faint capsule.
            const QFont font = badgeFont();
            const QString number = QString::number(count.toInt());
            const int width = QFontMetrics(font).horizontalAdvance(number) + 12;
            const int height = QFontMetrics(font).height() + 4;
            // The 1 is added because a QRect's right edge is left + width - 1: with right at 203
            // and a width of 18, the badge covers 186 to 203.
            const QRect badge(right - width + 1, row.center().y() - height / 2, width, height);
            QPainterPath capsule;
            capsule.addRoundedRect(QRectF(badge), height / 2.0, height / 2.0);
            // On the selection a capsule of the text's own colour would fade
            // the number into the fill: it takes the opposite shade instead.
            QColor fill = !selected       ? roleColor(ColorRole::secondary, palette)
                : text.lightnessF() > 0.5 ? QColor(Qt::black)
                                          : QColor(Qt::white);
            fill.setAlphaF(0.15f);
            painter->fillPath(capsule, fill);
            // In the text's own colour: a small number fainter than that
            // falls under 4.5:1 on the capsule of a dark theme.
            painter->setPen(text);
            painter->setFont(font);
            painter->drawText(badge, Qt::AlignCenter, number);
            right = badge.left() - kItemSpacing;
        }
        const QVariant active = index.data(Sidebar::kActiveRole);
        if (active.isValid()) {
            const QRect dot = dotRect(option.rect, index, badgeFont());
            QColor color =
                active.toBool() ? roleColor(ColorRole::green, palette) : roleColor(ColorRole::secondary, palette);
            // Multiplying keeps any transparency the role colour already has: an alpha of 0.6
            // would become 0.3.
            if (!active.toBool()) color.setAlphaF(color.alphaF() * 0.5f);
            if (selected) {
                // Green would vanish into the accent fill: the selection's
                // text colour, full when on and faint when off.
                color = text;
                if (!active.toBool()) color.setAlphaF(0.55f);
            }
            painter->setPen(Qt::NoPen);
            painter->setBrush(color);
            painter->drawEllipse(dot);
            right = dot.left() - kItemSpacing;
        }
        painter->setPen(text);
        // Must precede the metrics below, which read the painter's font; on a counted row that
        // would still be the small badge font, and the title would be cut at the wrong place. The
        // clamps to 0 cover a row too narrow to leave the title any room.
        painter->setFont(textFont(TextStyle::body));
        painter->drawText(
            QRect(x, row.top(), std::max(0, right - x), row.height()), Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(painter->font())
                .elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, std::max(0, right - x)));
        painter->restore();
    }
};

struct RowSpec {
    const char* headerKey;  // before this row; "" is a section without title; nullptr is none
    MainWindowTab tab;
    // Has to agree with the rows listed in setCounts, which stores a count on each of them.
    bool counted;
};
constexpr RowSpec kRows[] = {
    {nullptr, MainWindowTab::status, false},       {"dictation", MainWindowTab::history, true},
    {nullptr, MainWindowTab::notes, true},         {nullptr, MainWindowTab::rules, true},
    {"writing", MainWindowTab::corrections, true}, {nullptr, MainWindowTab::snippets, true},
    {"", MainWindowTab::settings, false},          {nullptr, MainWindowTab::howToUse, false},
};
}  // namespace

// The window title uses this key too, so a row and the title of its page read the same.
const char* Sidebar::titleKey(MainWindowTab tab)
{
    // The text keys are the raw values, but for the one written in lower snake case.
    return tab == MainWindowTab::howToUse ? "how_to_use" : mainWindowTabRawValue(tab);
}

QString Sidebar::iconName(MainWindowTab tab)
{
    // Without a default case, a compiler that warns about unhandled enumerators points here when a
    // tab is added. The empty name at the end covers values outside the listed cases.
    switch (tab) {
    case MainWindowTab::status: return QStringLiteral("waveform");
    case MainWindowTab::history: return QStringLiteral("clock");
    case MainWindowTab::notes: return QStringLiteral("note.text");
    case MainWindowTab::rules: return QStringLiteral("list.bullet.rectangle");
    case MainWindowTab::corrections: return QStringLiteral("pencil.and.outline");
    case MainWindowTab::snippets: return QStringLiteral("text.append");
    case MainWindowTab::settings: return QStringLiteral("gear");
    case MainWindowTab::howToUse: return QStringLiteral("questionmark.circle");
    }
    return {};
}

Sidebar::Sidebar(QWidget* parent) : SectionedView<QListWidget>(parent)
{
    setObjectName(QStringLiteral("sidebar"));
    setAccessibleName(uiText("pages"));
    setItemDelegate(new SidebarDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMouseTracking(true);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // Uniform sizes would apply one row's height to all, but an untitled heading is 14 high and
    // the other rows are 30.
    setUniformItemSizes(false);

    for (const RowSpec& spec : kRows) {
        if (spec.headerKey) {
            auto* header = new QListWidgetItem(*spec.headerKey ? uiText(spec.headerKey) : QString(), this);
            // Keeps the mouse and the keyboard from choosing a heading. It also makes the item
            // disabled, which is why the delegate asks for the active colours itself.
            header->setFlags(Qt::NoItemFlags);
            header->setData(kIsHeaderRole, true);
        }
        auto* item = new QListWidgetItem(shippedIcon(iconName(spec.tab)), uiText(titleKey(spec.tab)), this);
        item->setData(kTabRole, int(spec.tab));
        item->setData(kIsHeaderRole, false);
        // Gives the badge a valid number before setCounts first runs.
        if (spec.counted) item->setData(kCountRole, 0);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    }
    describeSectionHeaders(this, kIsHeaderRole);
    // Done before the handler below is connected, so the initial selection is not announced as a
    // choice.
    setSelectedTab(MainWindowTab::status);

    connect(this, &QListWidget::itemSelectionChanged, this, [this] {
        // setSelectedTab changes the selection itself, and that signal must not be taken for a
        // user's choice.
        if (m_marking) return;
        const auto items = selectedItems();
        if (items.isEmpty()) {
            // Exactly one tab is always selected: a deselecting click (or a
            // screen reader's Toggle on the page's own row) puts it back.
            setSelectedTab(m_selected);
            return;
        }
        // A screen reader's Toggle on another row adds that row to the
        // selection: it is the choice, and the only row marked.
        const MainWindowTab shown = m_selected;
        auto tab = MainWindowTab(items.first()->data(kTabRole).toInt());
        // Looks for the row that is not the shown one. With rules shown and both rules and notes
        // selected, tab ends as notes whatever order the items come in, and setSelectedTab then
        // clears rules. With a single selected row the loop changes nothing.
        for (const QListWidgetItem* item : items)
            if (MainWindowTab(item->data(kTabRole).toInt()) != shown) tab = MainWindowTab(item->data(kTabRole).toInt());
        if (items.size() > 1) setSelectedTab(tab);
        m_selected = tab;
        // Sent last, with m_selected already updated, because a listener may call setSelectedTab
        // before this returns. Choosing the shown tab again sends nothing.
        if (tab != shown) Q_EMIT tabChosen(tab);
    });
}

QListWidgetItem* Sidebar::itemForTab(MainWindowTab tab) const
{
    for (int i = 0; i < count(); ++i) {
        QListWidgetItem* it = item(i);
        // Headings carry no tab, and a missing value reads as 0, so without the first test one
        // could match a tab whose value is 0.
        if (!it->data(kIsHeaderRole).toBool() && it->data(kTabRole).toInt() == int(tab)) return it;
    }
    return nullptr;
}

// Marks the tab without emitting tabChosen, so the window can follow its state without writing the
// tab back.
void Sidebar::setSelectedTab(MainWindowTab tab)
{
    m_selected = tab;
    m_marking = true;
    if (QListWidgetItem* it = itemForTab(tab)) {
        // The current row is where the keyboard is, which screen readers
        // announce as focused: it is only set while the sidebar has the focus.
        const QModelIndex index = indexFromItem(it);
        if (hasFocus()) {
            selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        } else {
            selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
            // Selecting alone does not scroll the view, so a row out of sight is brought in here.
            scrollTo(index);
        }
    }
    m_marking = false;
}

void Sidebar::focusInEvent(QFocusEvent* event)
{
    // The keyboard starts on the page shown.
    if (QListWidgetItem* it = itemForTab(m_selected); it && !currentIndex().isValid())
        selectionModel()->setCurrentIndex(indexFromItem(it), QItemSelectionModel::NoUpdate);
    // Qt's item view may pick a current row of its own when it finds none, so the shown tab is
    // made current first. NoUpdate leaves the selection as it is.
    SectionedView<QListWidget>::focusInEvent(event);
}

// Dropping the current row makes the next focusInEvent start from the tab selected by then. The
// selection stays, so the row remains highlighted.
void Sidebar::focusOutEvent(QFocusEvent* event)
{
    QListWidget::focusOutEvent(event);
    selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}

void Sidebar::setCounts(const SidebarCounts& c)
{
    struct Row {
        MainWindowTab tab;
        int count;
        std::optional<bool> active;
        const char* tooltipKey;
    };
    // A grey dot says why: nothing stored yet, or all of it turned off.
    auto why = [](int stored, int enabled, const char* none, const char* allOff) {
        // For rules, 0 stored gives "no_rules", 3 stored with 0 enabled gives "no_rules_enabled",
        // and 3 stored with 1 enabled gives an empty key, which means no tooltip.
        return enabled > 0 ? "" : stored == 0 ? none : allOff;
    };
    // The general switch outranks the counts: with 4 snippets all enabled but snippets off, the
    // dot is grey and this title explains it.
    const char* snippetsTooltip = !c.snippetsOn
        ? "snippets_disabled_title"
        : why(c.snippets, c.enabledSnippets, "snippets_empty_title", "snippets_none_enabled");
    const Row rows[] = {
        {MainWindowTab::history, c.recordings, std::nullopt, ""},
        {MainWindowTab::notes, c.notes, std::nullopt, ""},
        {MainWindowTab::rules, c.rules, c.enabledRules > 0,
         why(c.rules, c.enabledRules, "no_rules", "no_rules_enabled")},
        {MainWindowTab::corrections, c.corrections, c.enabledCorrections > 0,
         why(c.corrections, c.enabledCorrections, "no_corrections", "no_corrections_enabled")},
        {MainWindowTab::snippets, c.snippets, c.snippetsOn && c.enabledSnippets > 0, snippetsTooltip},
    };
    for (const Row& row : rows) {
        // Relies on each tab listed above having an entry in kRows; a tab dropped there must be
        // dropped here too.
        QListWidgetItem* it = itemForTab(row.tab);
        it->setData(kCountRole, row.count);
        // An invalid value means no dot at all, as for history and notes; false means a grey one.
        it->setData(kActiveRole, row.active ? QVariant(*row.active) : QVariant());
        it->setData(kDotTooltipKeyRole, QString::fromLatin1(row.tooltipKey));
    }
}

bool Sidebar::viewportEvent(QEvent* event)
{
    // The tooltip belongs to a grey status dot only.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // Positions in a viewport event are relative to the viewport, which is what indexAt and
        // visualRect work in.
        const QModelIndex index = indexAt(help->pos());
        const QString key = index.data(kDotTooltipKeyRole).toString();
        // The margins widen the 6 by 6 dot to an area of 14 by 18, so the pointer need not hit it
        // exactly.
        if (index.isValid() && index.data(kActiveRole).isValid() && !key.isEmpty()
            && dotRect(visualRect(index), index, badgeFont()).adjusted(-4, -6, 4, 6).contains(help->pos())) {
            QToolTip::showText(help->globalPos(), uiText(key), viewport());
        } else {
            QToolTip::hideText();
        }
        // Reports the event as handled even when no tooltip is shown, so the base view adds none
        // of its own.
        return true;
    }
    return QListWidget::viewportEvent(event);
}

}  // namespace quilo::ui
