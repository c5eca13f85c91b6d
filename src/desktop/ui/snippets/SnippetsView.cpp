/*
 * Ties a snippet list, a detail pane and a banner to two live queries, one on the snippets and one
 * on the settings records. A change in either query leads to showStored(), which brings banner,
 * list and detail in line with the query results. The selection is kept as an id, not as a row or
 * a pointer, so it survives sorting and refreshed results. Changes go through SnippetActions or
 * SettingsActions, and the page is redrawn from the store whether or not the write succeeded.
 */
#include "desktop/ui/snippets/SnippetsView.h"

#include "core/Log.h"
#include "desktop/model/LibraryListActions.h"
#include "desktop/model/SettingsActions.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/common/Dialogs.h"
#include "desktop/ui/common/Icons.h"
#include "desktop/ui/common/ListDetail.h"
#include "desktop/ui/common/Widgets.h"
#include "desktop/ui/snippets/SnippetDetailView.h"
#include "desktop/ui/snippets/SnippetEditorSheet.h"
#include "desktop/ui/snippets/SnippetRow.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quilo::ui {

namespace {
// The comparison is strict, as a sort predicate has to be: two snippets with the same creation
// time compare false both ways.
FetchDescriptor<Snippet> oldestFirst()
{
    FetchDescriptor<Snippet> descriptor;
    descriptor.sortBy = [](const Snippet& a, const Snippet& b) { return a.createdAt < b.createdAt; };
    return descriptor;
}

// Hands the button back through `enable`, so that the view can connect it. The banner has no
// parent here; the page's layout gives it one.
QFrame* makeBanner(QPushButton*& enable)
{
    auto* banner = new QFrame;
    // The dot in this name has to be escaped in the selector below, where a bare dot would start a
    // class match. Selecting by name also keeps the border off the labels inside the banner.
    banner->setObjectName(QStringLiteral("snippets.banner"));
    // Orange at 10 % with a separator line along the bottom edge.
    banner->setStyleSheet(QStringLiteral("QFrame#snippets\\.banner { background: %1; border-bottom: 1px solid %2; }")
                              .arg(roleColor(ColorRole::orange, 0.10).name(QColor::HexArgb),
                                   roleColor(ColorRole::separator).name(QColor::HexArgb)));
    auto* icon = new Decoration;
    icon->setPixmap(shippedIcon(QStringLiteral("exclamationmark.triangle.fill"), ColorRole::orange).pixmap(14, 14));
    QLabel* title = makeTextLabel("snippets_disabled_title", TextStyle::body);
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::Medium);
    title->setFont(titleFont);
    QLabel* description = makeTextLabel("snippets_disabled_description", TextStyle::caption, ColorRole::secondary);
    description->setWordWrap(true);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(title);
    texts->addWidget(description);
    enable = makeButton("enable", {}, ButtonStyle::prominent, QStringLiteral("snippets.banner.enable"), nullptr, true);
    auto* layout = new QHBoxLayout(banner);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->setSpacing(10);
    layout->addWidget(icon, 0, Qt::AlignVCenter);
    layout->addLayout(texts, 1);
    layout->addWidget(enable, 0, Qt::AlignVCenter);
    return banner;
}
}  // namespace

SnippetsView::SnippetsView(ModelContext& context, SettingsManager& settings, QWidget* parent)
    : QWidget(parent), m_context(context), m_settings(settings), m_snippets(context, oldestFirst(), this),
      m_settingsRecords(context, {}, this)
{
    setObjectName(QStringLiteral("snippets"));

    auto* newButton =
        makeButton("new_snippet", QStringLiteral("plus"), ButtonStyle::bordered, QStringLiteral("snippets.new"));
    connect(newButton, &QPushButton::clicked, this, &SnippetsView::openNewSnippet);

    QPushButton* enable = nullptr;
    m_banner = makeBanner(enable);
    connect(enable, &QPushButton::clicked, this, &SnippetsView::enableSnippets);

    // A selection made in the list goes through select(), so m_selectedId is set before anything
    // is redrawn from it.
    m_split = buildListDetailSplit(
        QStringLiteral("snippets"),
        {"snippets_empty_title", "snippets_empty_subtitle", "new_snippet", "select_snippet"},
        [this] { openNewSnippet(); }, [this](std::optional<QUuid> id) { select(id); });
    m_split.create = newButton;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(makePageTitleBar("snippets", newButton));
    layout->addWidget(makeDivider());
    layout->addWidget(m_banner);
    layout->addWidget(m_split.splitter, 1);

    // The settings records are watched as well as the snippets, because the banner depends on
    // them. The signals only tell of later changes, so the first fill is done by hand below.
    connect(&m_snippets, &LiveQueryBase::resultsChanged, this, &SnippetsView::showStored);
    connect(&m_settingsRecords, &LiveQueryBase::resultsChanged, this, &SnippetsView::showStored);
    showStored();
}

// Only the first record counts: no record gives true, a first record with the flag off gives
// false.
bool SnippetsView::snippetsEnabled() const
{
    const auto& records = m_settingsRecords.results();
    return records.isEmpty() || records.first().snippetsEnabled;
}

void SnippetsView::showStored()
{
    // An error of the snippet query takes precedence: the banner then stays hidden even while
    // snippets are switched off.
    m_banner->setVisible(!snippetsEnabled() && !m_snippets.error());
    m_split.showState(m_snippets.results().isEmpty(), m_snippets.error());
    rebuildList();
    showSelection();
}

void SnippetsView::rebuildList()
{
    // Each row made here has its switch connected on creation, so a toggle in the list reaches
    // setSnippetEnabled() with the row's snippet.
    syncListRows<Snippet, SnippetRow>(m_split.list, m_snippets.results(), m_selectedId, [this](const Snippet& snippet) {
        auto* row = new SnippetRow(snippet);
        connect(row, &SnippetRow::enabledToggled, this, &SnippetsView::setSnippetEnabled);
        return row;
    });
}

// Looks the selected id up in the current results. An id that is no longer there, say of a snippet
// deleted elsewhere, empties the pane but stays in m_selectedId.
void SnippetsView::showSelection()
{
    const Snippet* shown = nullptr;
    // `shown` points into the query's results, so it is good only until those change and must not
    // be kept beyond this call.
    for (const Snippet& snippet : m_snippets.results())
        if (m_selectedId && snippet.id == *m_selectedId) shown = &snippet;
    if (!shown) {
        m_split.showDetail(nullptr);
        return;
    }
    // The pane is made on first use and then reused. Its delete callback asks the pane for its
    // snippet at that moment; capturing the one shown now would delete the wrong snippet after
    // another selection.
    if (!m_detail)
        m_detail = new SnippetDetailView(m_context, *shown, [this] { deleteSnippet(m_detail->snippet()); });
    else
        m_detail->setSnippet(*shown);
    m_split.showDetail(m_detail);
}

void SnippetsView::select(const std::optional<QUuid>& id)
{
    m_selectedId = id;
    rebuildList();
    showSelection();
}

SnippetEditorSheet* SnippetsView::openNewSnippet()
{
    // Every trigger in the page, switched-off snippets included.
    QStringList triggers;
    for (const Snippet& snippet : m_snippets.results()) triggers.append(snippet.trigger);
    auto* sheet = new SnippetEditorSheet(
        m_context, std::nullopt, triggers, [this](const Snippet& snippet) { return addSnippet(snippet); }, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

StoreResult<void> SnippetsView::addSnippet(const Snippet& snippet)
{
    // The action gets a copy it may change, and the id to select is read from that copy after the
    // insert.
    Snippet inserted = snippet;
    // A refused save is logged by the action and rolled back: the page shows
    // what is stored, and the sheet that asked tells the user.
    auto saved = SnippetActions(m_context).insertNew(inserted);
    // Refreshed before selecting, since showSelection() finds only snippets that the results
    // already hold.
    m_snippets.refresh();
    if (saved) select(inserted.id);
    return saved;
}

void SnippetsView::deleteSnippet(const Snippet& snippet)
{
    const bool wasSelected = m_selectedId == snippet.id;
    // The row is looked up while the snippet is still listed; after the removal there would be
    // nothing to find.
    const int row = m_split.rowOf(snippet.id);
    if (wasSelected) select(std::nullopt);
    auto deleted = SnippetActions(m_context).remove(snippet);
    if (!deleted) {
        // Still stored: its row and detail come back.
        if (wasSelected) select(snippet.id);
        showStoreFailure(this, QStringLiteral("snippets.failure"), "snippet_delete_failed",
                         uiTextArg("snippet_delete_failed_detail", {snippet.trigger}), deleted.error());
        return;
    }
    showStored();
    // A negative row means the snippet was not in the list, so there is no neighbouring place to
    // move the focus to.
    if (row >= 0) m_split.focusAfterRemoving(row);
}

void SnippetsView::setSnippetEnabled(const Snippet& snippet, bool enabled)
{
    auto saved = SnippetActions(m_context).setEnabled(snippet, enabled);
    // A failed save leaves the store as it was: the switch shows that again.
    showStored();
    // The text follows the snippet's state as passed in, not the requested one: if switching off a
    // snippet that is on fails, the message says it stays on.
    if (!saved)
        showStoreFailure(
            this, QStringLiteral("snippets.failure"), "snippet_toggle_failed",
            uiTextArg(snippet.isEnabled ? "snippet_stays_on_detail" : "snippet_stays_off_detail", {snippet.trigger}),
            saved.error());
}

void SnippetsView::enableSnippets()
{
    // Typing reads the mirror, which follows the store: it sees the change at
    // the next key. A refused save is logged by the action; the banner stays.
    auto saved = SettingsActions(m_context, &m_settings).enableSnippets();
    // Refreshed by hand so that showStored() just below already judges the banner by the stored
    // record.
    m_settingsRecords.refresh();
    showStored();
    if (!saved)
        showStoreFailure(this, QStringLiteral("snippets.failure"), "snippets_enable_failed",
                         uiText("snippets_enable_failed_detail"), saved.error());
}

}  // namespace quilo::ui
