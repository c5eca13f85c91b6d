#include "desktop/ui/library/LibraryPage.h"

#include "core/FreeMemory.h"
#include "core/Graphemes.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/common/Icons.h"
#include "desktop/ui/common/ListDetail.h"
#include "desktop/ui/common/Widgets.h"

#include <QAction>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <numeric>

namespace quilo::ui {

namespace {
// How far before the limit a cut looks for a space to end on.
constexpr qsizetype kCutReach = 400;
}  // namespace

qsizetype detailTextLength(QStringView text, qsizetype limit)
{
    if (text.size() <= limit) return text.size();
    for (qsizetype at = limit; at > std::max<qsizetype>(0, limit - kCutReach); --at)
        if (text[at - 1].isSpace() && isGraphemeBoundary(text, at)) return at;
    qsizetype at = limit;
    while (at > 0 && !isGraphemeBoundary(text, at)) --at;
    return at;
}

DetailText makeDetailText(const QString& text, bool fitContent, const QString& objectName)
{
    const qsizetype shown = detailTextLength(text, DetailText::kShownCharacters);
    DetailText out;
    out.view = new DataTextView(shown == text.size() ? text : text.first(shown), fitContent);
    out.view->setObjectName(objectName);
    out.view->setAutoFillBackground(false);
    out.view->viewport()->setAutoFillBackground(false);
    if (shown == text.size()) {
        out.widget = out.view;
        return out;
    }
    out.widget = new QWidget;
    out.widget->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(out.widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const QLocale locale;
    out.rest = makeLabel(uiText("library_text_shortened").arg(locale.toString(shown), locale.toString(text.size())),
                         TextStyle::callout, ColorRole::secondary);
    out.rest->setObjectName(objectName + QStringLiteral(".rest"));
    out.rest->setWordWrap(true);
    // Above the text, where it is seen before the reader scrolls.
    column->addWidget(out.rest);
    column->addWidget(out.view, 1);
    return out;
}

LibraryPage::LibraryPage(Texts texts, LibraryClock clock, QWidget* parent)
    : QWidget(parent), m_texts(std::move(texts)), m_clock(std::move(clock))
{
    auto* splitter = makePageSplitter(m_texts.page + QStringLiteral(".split"), this);

    auto* listColumn = new QWidget(splitter);
    auto* listLayout = new QVBoxLayout(listColumn);
    listLayout->setContentsMargins(0, 10, 0, 0);
    listLayout->setSpacing(8);

    m_searchField = new QLineEdit(listColumn);
    m_searchField->setObjectName(m_texts.page + QStringLiteral(".search"));
    m_searchField->setPlaceholderText(uiText(m_texts.searchPromptKey));
    m_searchField->setClearButtonEnabled(true);
    markSearchField(m_searchField, uiText(m_texts.searchPromptKey));
    m_searchField->setFont(textFont(TextStyle::body));
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(10, 0, 10, 0);
    searchRow->addWidget(m_searchField);
    listLayout->addLayout(searchRow);

    auto* listArea = new QGridLayout;
    listArea->setContentsMargins(0, 0, 0, 0);
    m_list = new LibraryList(listColumn);
    m_list->setObjectName(m_texts.page + QStringLiteral(".list"));
    m_list->setAccessibleName(uiText(m_texts.page.toLatin1().constData()));
    m_empty = makeTextLabel(m_texts.emptyKey, TextStyle::title3, ColorRole::secondary, listColumn);
    m_empty->setObjectName(m_texts.page + QStringLiteral(".empty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_empty->setAttribute(Qt::WA_TransparentForMouseEvents);
    listArea->addWidget(m_list, 0, 0);
    listArea->addWidget(m_empty, 0, 0);
    m_unreadable = makeUnreadableState(m_texts.page, listColumn);
    m_unreadable->hide();
    listArea->addWidget(m_unreadable, 0, 0);
    listLayout->addLayout(listArea, 1);

    m_detailStack = new QStackedWidget(splitter);
    m_detailStack->setObjectName(m_texts.page + QStringLiteral(".detailPane"));
    m_placeholder = makePlaceholder(m_texts.placeholderKey, m_detailStack);
    m_placeholder->setObjectName(m_texts.page + QStringLiteral(".placeholder"));
    m_detailStack->addWidget(m_placeholder);
    m_detailStack->setAutoFillBackground(true);
    QPalette detailPalette = m_detailStack->palette();
    detailPalette.setColor(QPalette::Window, roleColor(ColorRole::controlBackground, detailPalette));
    m_detailStack->setPalette(detailPalette);

    placePageSplit(splitter, listColumn, m_detailStack);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);

    connect(m_searchField, &QLineEdit::textChanged, this, &LibraryPage::searchChanged);
    connect(&m_search, &LibrarySearch::found, this, &LibraryPage::answered);
    connect(m_list, &LibraryList::rowChosen, this, [this](const QUuid& id) { select(id); });
    connect(m_list, &LibraryList::rowMenuRequested, this, &LibraryPage::showRowMenu);
}

// A page left frees its list of every row.
LibraryPage::~LibraryPage() { releaseFreeMemorySoon(); }

QString LibraryPage::searchText() const { return m_searchField->text(); }

void LibraryPage::refresh(const QList<qint64>& rowIds)
{
    // Nothing is said of an empty library while its rows are still being
    // read, nor of one that cannot be read: that is said instead.
    const bool unreadable = items().isEmpty() && !itemsLoading() && readFailure();
    if (unreadable) showUnreadableReason(m_unreadable, *readFailure());
    m_unreadable->setVisible(unreadable);
    m_searchField->setEnabled(!unreadable);
    m_empty->setVisible(items().isEmpty() && !itemsLoading() && !unreadable);
    if (m_search.isRunning()) {
        // The answer on its way misses these rows; they are matched when it comes.
        m_writtenMeanwhile += rowIds;
        m_rereadMeanwhile = m_rereadMeanwhile || rowIds.isEmpty();
    } else if (!m_shownQuery.isEmpty()) {
        if (rowIds.isEmpty()) {
            // Every row may have changed: search them all again, showing the old answer meanwhile.
            m_search.start(items(), m_shownQuery);
        } else {
            rematch(rowIds);
        }
    }
    rebuildList();
    updateDetail();
}

void LibraryPage::searchChanged(const QString& text)
{
    m_writtenMeanwhile.clear();
    m_rereadMeanwhile = false;
    if (text.isEmpty()) {
        m_search.cancel();
        m_shownQuery.clear();
        m_matching.clear();
        rebuildList();
        Q_EMIT searchAnswered();
        return;
    }
    // The list keeps its last answer until this one is found.
    m_search.start(items(), text);
}

void LibraryPage::answered(const QString& query, const QSet<qint64>& rowIds)
{
    m_shownQuery = query;
    m_matching = rowIds;
    if (m_rereadMeanwhile) {
        m_rereadMeanwhile = false;
        m_writtenMeanwhile.clear();
        m_search.start(items(), query);
    } else {
        rematch(std::exchange(m_writtenMeanwhile, {}));
    }
    rebuildList();
    if (!m_search.isRunning()) Q_EMIT searchAnswered();
}

void LibraryPage::rematch(const QList<qint64>& rowIds)
{
    if (rowIds.isEmpty()) return;
    const QSet<qint64> written(rowIds.begin(), rowIds.end());
    QList<LibraryItem> stored;
    for (const LibraryItem& item : items())
        if (written.contains(item.rowId)) stored.append(item);
    for (qint64 rowId : written) m_matching.remove(rowId);
    m_matching.unite(LibrarySearch::matching(stored, m_shownQuery));
}

void LibraryPage::deselect(const QUuid& id)
{
    if (m_selected == id) select(std::nullopt);
}

void LibraryPage::select(const std::optional<QUuid>& id)
{
    if (m_selected == id) return;
    m_selected = id;
    if (!id) m_list->clearSelection();
    updateDetail();
}

void LibraryPage::rebuildList()
{
    QList<LibraryItem> shown;
    if (m_shownQuery.isEmpty()) {
        shown = items();
    } else {
        // The list keeps what it shows: no more room than the answer needs.
        shown.reserve(std::min(m_matching.size(), items().size()));
        for (const LibraryItem& item : items())
            if (m_matching.contains(item.rowId)) shown.append(item);
    }
    // The search is done: the sections group what it let pass, by position.
    QList<qsizetype> positions(shown.size());
    std::iota(positions.begin(), positions.end(), qsizetype(0));
    // Read through at(): a write access would copy the items the index shares.
    const auto sections = librarySections<qsizetype>(
        positions, QString(), [&shown](qsizetype at) { return shown.at(at).content; },
        [&shown](qsizetype at) { return shown.at(at).createdAt; }, m_clock);
    positions = {};
    m_list->setSections(shown, sections, m_clock.timeZone, m_selected);
    // The list before, and what its sections were built from, are freed.
    releaseFreeMemorySoon();
}

void LibraryPage::updateDetail()
{
    // The detail follows the whole store, not the search: a selected item
    // hidden by the search stays shown.
    if (m_detail && m_detailId == m_selected) {
        const QList<LibraryItem>& all = items();
        const bool stillStored =
            std::any_of(all.begin(), all.end(), [this](const LibraryItem& item) { return item.id == m_selected; });
        if (stillStored) return;
    }
    if (m_detail) {
        // Out of the page at once (it may be the caller): only the page's live
        // detail is ever found in it.
        m_detailStack->removeWidget(m_detail);
        m_detail->hide();
        m_detail->setParent(nullptr);
        m_detail->deleteLater();
        m_detail = nullptr;
    }
    m_detailId.reset();
    if (m_selected) {
        if (QWidget* detail = makeDetail(*m_selected)) {
            m_detail = detail;
            m_detailId = m_selected;
            m_detailStack->addWidget(detail);
            m_detailStack->setCurrentWidget(detail);
            return;
        }
    }
    m_detailStack->setCurrentWidget(m_placeholder);
}

void LibraryPage::deleteAndMoveOn(const QUuid& id)
{
    const std::optional<QUuid> next = m_list->neighbourOf(id);
    deselect(id);
    if (!deleteItem(id)) return;
    m_list->keepKeyboardOn(next);
    m_list->setFocus(Qt::OtherFocusReason);
}

void LibraryPage::showRowMenu(const QUuid& id, const QPoint& at)
{
    auto* menu = new QMenu(this);
    menu->setObjectName(m_texts.page + QStringLiteral(".rowMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* copy = menu->addAction(uiText("copy"));
    copy->setObjectName(m_texts.page + QStringLiteral(".rowMenu.copy"));
    menu->addSeparator();
    QAction* remove = menu->addAction(uiText("delete"));
    remove->setObjectName(m_texts.page + QStringLiteral(".rowMenu.delete"));
    // Deferred to the event loop, so the menu has closed before the list changes.
    connect(copy, &QAction::triggered, this, [this, id] { copyItem(id); }, Qt::QueuedConnection);
    connect(remove, &QAction::triggered, this, [this, id] { deleteAndMoveOn(id); }, Qt::QueuedConnection);
    menu->popup(at);
}

}  // namespace quilo::ui
