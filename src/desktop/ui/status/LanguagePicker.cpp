/*
 * Lists languages for a choice, narrowed by a search text, and reports that choice through
 * signals. The constructor builds the widgets, and every change of the search text runs rebuild(),
 * which empties the list and fills it again from the inputs taken at construction. addHeader() and
 * addRow() put what a row needs into item data roles; the delegate, the click handler and the key
 * handler read it back from there. An empty kCodeRole marks a row as a header for all three.
 */
#include "desktop/ui/status/LanguagePicker.h"

#include "desktop/model/LanguageFilter.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/common/Icons.h"
#include "desktop/ui/common/SectionedList.h"
#include "desktop/ui/common/TextStyle.h"
#include "desktop/ui/common/Widgets.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

namespace quilo::ui {

namespace {
// These start at 2 because the public kCodeRole holds Qt::UserRole + 1. Two roles with one number
// would overwrite each other's data.
constexpr int kNativeNameRole = Qt::UserRole + 2;
constexpr int kEnglishNameRole = Qt::UserRole + 3;
constexpr int kCurrentRole = Qt::UserRole + 4;
constexpr int kLastOfGroupRole = Qt::UserRole + 5;
constexpr int kIsHeaderRole = Qt::UserRole + 6;
constexpr int kRowHeight = 48;
constexpr int kInset = 20;

// A language row: the native name over the English name, the mark of the
// language in use at the end, and a divider below unless it ends its group.
class LanguageRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The view draws its rows with one painter, so both ways out restore it; otherwise pen,
        // font and antialiasing would carry over into the next row.
        p->save();
        if (index.data(LanguagePicker::kCodeRole).toString().isEmpty()) {
            // A section header: no choice, yet no disabled text either.
            QPalette active = option.palette;
            active.setCurrentColorGroup(QPalette::Active);
            p->setPen(roleColor(ColorRole::secondary, active));
            p->setFont(index.data(Qt::FontRole).value<QFont>());
            // In a header 34 pixels high, 12 off the top and 4 off the bottom leave 18 for the
            // text, which sits at the lower edge, close to its group.
            p->drawText(option.rect.adjusted(kInset, 12, -kInset, -4), Qt::AlignLeft | Qt::AlignBottom,
                        index.data().toString());
            p->restore();
            return;
        }
        const QRect r = option.rect;
        if (option.state & QStyle::State_MouseOver) p->fillRect(r, roleColor(ColorRole::secondary, 0.08));
        if (option.state & QStyle::State_HasFocus) {
            // The keyboard's row: Return or Space chooses it.
            p->fillRect(r, roleColor(ColorRole::accent, 0.12));
            p->setPen(QPen(focusRingColor(), 1.5));
            p->setBrush(Qt::NoBrush);
            p->setRenderHint(QPainter::Antialiasing);
            // Drawn inside the row's edges, since a stroke is centred on its path and half of it
            // would otherwise fall outside the row.
            p->drawRoundedRect(QRectF(r).adjusted(4, 2, -4, -2), 6, 6);
        }
        const bool current = index.data(kCurrentRole).toBool();
        // The language in use gives up 28 pixels at the end: 16 for the mark and 12 as a gap. In a
        // row 48 high, the margins of 6 leave 36: the native name gets the upper 18, and the
        // English name starts 2 below the middle with 16 left.
        const QRect text = r.adjusted(kInset, 6, -kInset - (current ? 28 : 0), -6);
        p->setPen(roleColor(ColorRole::primary, option.palette));
        p->setFont(systemFont(14, current ? QFont::DemiBold : QFont::Normal));
        p->drawText(text.adjusted(0, 0, 0, -text.height() / 2), Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine,
                    index.data(kNativeNameRole).toString());
        p->setPen(roleColor(ColorRole::secondary, option.palette));
        p->setFont(systemFont(11));
        p->drawText(text.adjusted(0, text.height() / 2 + 2, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                    index.data(kEnglishNameRole).toString());
        if (current)
            shippedIcon(QStringLiteral("checkmark.circle.fill"), ColorRole::blue)
                .paint(p, QRect(r.right() - kInset - 16, r.center().y() - 8, 16, 16));
        // The line starts at the text inset and runs to the right edge. The last row of a group
        // goes without, so a group does not end in a stray line.
        if (!index.data(kLastOfGroupRole).toBool()) {
            p->setPen(roleColor(ColorRole::separator, option.palette));
            p->drawLine(r.left() + kInset, r.bottom(), r.right(), r.bottom());
        }
        p->restore();
    }

    // Only the heights matter: 34 for a header and 48 for a language. The width is left at 0
    // because the list stretches its rows to the viewport.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        if (index.data(LanguagePicker::kCodeRole).toString().isEmpty()) return {0, 34};
        return {0, kRowHeight};
    }
};
}  // namespace

// The inputs are moved into m_inputs, so the body has to read the member; the parameter is used up
// by then.
LanguagePicker::LanguagePicker(Inputs inputs, QWidget* parent) : QWidget(parent), m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("languagePicker"));
    // What a screen reader calls the popup that holds it.
    setAccessibleName(uiText("language"));
    setFixedSize(kSize);
    setAutoFillBackground(true);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 20, 20, 12);
    QLabel* title = makeTextLabel("language", TextStyle::title3);
    title->setFont(systemFont(15, QFont::DemiBold));
    header->addWidget(title);
    header->addStretch(1);
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("languagePicker.close"));
    close->setAutoRaise(true);
    close->setIcon(shippedIcon(QStringLiteral("xmark.circle.fill"), ColorRole::secondary));
    close->setIconSize(QSize(18, 18));
    close->setToolTip(uiText("cancel"));
    close->setAccessibleName(uiText("cancel"));
    header->addWidget(close);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("languagePicker.search"));
    m_search->setPlaceholderText(uiText("search_languages"));
    m_search->setFont(textFont(TextStyle::body));
    markSearchField(m_search, uiText("search_languages_name"));
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(20, 0, 20, 12);
    searchRow->addWidget(m_search);

    m_list = new SectionedView<QListWidget>(this);
    m_list->setObjectName(QStringLiteral("languagePicker.list"));
    m_list->setAccessibleName(uiText("language"));
    m_list->setFrameShape(QFrame::NoFrame);
    // The view selects nothing itself. The language in use is marked through kCurrentRole and the
    // keyboard's row through its focus state, both drawn by the delegate.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_list->setIconSize(QSize(16, 16));
    // Lets the list receive mouse moves without a pressed button, for the hover fill in the
    // delegate.
    m_list->setMouseTracking(true);
    m_list->setItemDelegate(new LanguageRowDelegate(m_list));
    describeSectionHeaders(m_list, kIsHeaderRole);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(header);
    layout->addLayout(searchRow);
    layout->addWidget(makeDivider());
    layout->addWidget(m_list, 1);
    if (m_inputs.showsEngineRestrictionNote) {
        layout->addWidget(makeDivider());
        auto* note = new QWidget(this);
        note->setObjectName(QStringLiteral("languagePicker.note"));
        auto* row = new QHBoxLayout(note);
        row->setContentsMargins(20, 10, 20, 10);
        row->setSpacing(6);
        auto* icon = new Decoration(note);
        icon->setPixmap(shippedIcon(QStringLiteral("info.circle"), ColorRole::secondary).pixmap(11, 11));
        row->addWidget(icon, 0, Qt::AlignTop);
        QLabel* text = makeTextLabel("language_limited_by_engine", TextStyle::subheadline, ColorRole::secondary, note);
        text->setWordWrap(true);
        row->addWidget(text, 1);
        layout->addWidget(note);
    }

    connect(close, &QToolButton::clicked, this, &LanguagePicker::dismissed);
    connect(m_search, &QLineEdit::textChanged, this, &LanguagePicker::rebuild);
    // Return in the search field chooses nothing; Down (or Tab) enters the list.
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const QString code = item->data(kCodeRole).toString();
        // A row without a code is a header, and a click on it must not report an empty language.
        if (!code.isEmpty()) Q_EMIT selected(code);
    });
    // The keyboard follows the same rule as the mouse: the first function says which rows can be
    // chosen, the second reports the code through the same signal.
    chooseOnKeys(
        m_list, [](const QModelIndex& index) { return !index.data(kCodeRole).toString().isEmpty(); },
        [this](const QModelIndex& index) { Q_EMIT selected(index.data(kCodeRole).toString()); });
    m_search->installEventFilter(this);
    // Comes last because rebuild() reads the search field and fills the list, so both must exist.
    rebuild();
}

// Down in the search field moves the focus into the list and is consumed, so the field itself does
// not handle it. Every other event goes on to the base class.
bool LanguagePicker::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_search && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down) {
        m_list->setFocus(Qt::OtherFocusReason);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void LanguagePicker::addHeader(const char* key)
{
    // Giving the list as parent appends the item at once and makes the list its owner, so the
    // order of the calls is the order of the rows.
    auto* item = new QListWidgetItem(uiText(key).toUpper(), m_list);
    item->setData(kIsHeaderRole, true);
    // Said as written, not in the capitals it is drawn in.
    item->setData(Qt::AccessibleTextRole, uiText(key));
    // Without any flags the row is neither enabled nor selectable, so arrow keys pass over it.
    item->setFlags(Qt::NoItemFlags);
    item->setFont(systemFont(11, QFont::Medium));
    item->setForeground(roleColor(ColorRole::secondary));
}

void LanguagePicker::addRow(const SupportedLanguage& language, bool lastOfGroup)
{
    const bool current = language.code == m_inputs.currentCode;
    // The delegate draws the row; the text is what a screen reader says of it:
    // the language's own name, and its English name where that differs.
    const QString said = language.nativeName == language.name
        ? language.name
        : uiTextArg("language_row_name", {language.nativeName, language.name});
    auto* item = new QListWidgetItem(said, m_list);
    if (current) item->setData(Qt::AccessibleDescriptionRole, uiText("language_row_in_use"));
    item->setData(kCodeRole, language.code);
    item->setData(kNativeNameRole, language.nativeName);
    item->setData(kEnglishNameRole, language.name);
    item->setData(kCurrentRole, current);
    item->setData(kLastOfGroupRole, lastOfGroup);
    // Enabled but not selectable: the row can be clicked and become the keyboard's row, without a
    // selection of the view's own.
    item->setFlags(Qt::ItemIsEnabled);
}

void LanguagePicker::rebuild()
{
    // Deletes the items as well, so a pointer to one must not be kept across a change of the
    // search text.
    m_list->clear();
    const QString query = m_search->text();
    // Groups appear only while the search is empty; a search gives one flat list without headers.
    // With no recent languages both headers are left out, as a single group needs no title.
    if (query.isEmpty()) {
        const auto recent =
            recentLanguageEntries(m_inputs.recentLanguageCodes, m_inputs.currentCode, m_inputs.availableLanguages);
        if (!recent.isEmpty()) {
            addHeader("recent_languages");
            // The last row is recognised by its code, so codes must be unique within a group: with
            // en, de and fr, only fr goes without a divider.
            for (const SupportedLanguage& language : recent) addRow(language, language.code == recent.last().code);
            addHeader("all_languages");
        }
    }
    const auto all = filterLanguages(m_inputs.availableLanguages, query);
    // The same test for the full list. With no match the loop does not run, so last() is not
    // called on an empty list.
    for (const SupportedLanguage& language : all) addRow(language, language.code == all.last().code);
}

}  // namespace quilo::ui
