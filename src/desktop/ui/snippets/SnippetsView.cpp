#include "desktop/ui/snippets/SnippetsView.h"

#include "core/Log.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/snippets/SnippetDetailView.h"
#include "desktop/ui/snippets/SnippetEditorSheet.h"
#include "desktop/ui/snippets/SnippetRow.h"
#include "desktop/ui/common/Icons.h"
#include "desktop/ui/common/Widgets.h"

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
constexpr int kListMinWidth = 250;
constexpr int kListMaxWidth = 350;

FetchDescriptor<Snippet> oldestFirst()
{
    FetchDescriptor<Snippet> descriptor;
    descriptor.sortBy = [](const Snippet& a, const Snippet& b) { return a.createdAt < b.createdAt; };
    return descriptor;
}

QFrame* makeBanner(QPushButton*& enable)
{
    auto* banner = new QFrame;
    banner->setObjectName(QStringLiteral("snippets.banner"));
    // Orange at 10 % with a separator line along the bottom edge.
    banner->setStyleSheet(QStringLiteral("QFrame#snippets\\.banner { background: %1; border-bottom: 1px solid %2; }")
                              .arg(roleColor(ColorRole::orange, 0.10).name(QColor::HexArgb),
                                   roleColor(ColorRole::separator).name(QColor::HexArgb)));
    auto* icon = new QLabel;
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

    // The page's title bar with its one action.
    auto* titleBar = new QHBoxLayout;
    titleBar->setContentsMargins(16, 10, 16, 10);
    titleBar->addWidget(makeTextLabel("snippets", TextStyle::title2));
    titleBar->addStretch();
    auto* newButton = makeButton("new_snippet", QStringLiteral("plus"), ButtonStyle::bordered, QStringLiteral("snippets.new"));
    connect(newButton, &QPushButton::clicked, this, &SnippetsView::openNewSnippet);
    titleBar->addWidget(newButton);

    QPushButton* enable = nullptr;
    m_banner = makeBanner(enable);
    connect(enable, &QPushButton::clicked, this, &SnippetsView::enableSnippets);

    m_list = new QListWidget;
    m_list->setObjectName(QStringLiteral("snippets.list"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    connect(m_list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        select(item ? std::optional<QUuid>(item->data(Qt::UserRole).toUuid()) : std::nullopt);
    });

    auto* empty = new QWidget;
    empty->setObjectName(QStringLiteral("snippets.empty"));
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLayout->addStretch();
    QLabel* emptyTitle = makeTextLabel("snippets_empty_title", TextStyle::title3);
    emptyTitle->setAlignment(Qt::AlignCenter);
    QLabel* emptySubtitle = makeTextLabel("snippets_empty_subtitle", TextStyle::callout, ColorRole::secondary);
    emptySubtitle->setAlignment(Qt::AlignCenter);
    emptySubtitle->setWordWrap(true);
    auto* emptyNew = makeButton("new_snippet", {}, ButtonStyle::prominent, QStringLiteral("snippets.empty.new"));
    connect(emptyNew, &QPushButton::clicked, this, &SnippetsView::openNewSnippet);
    emptyLayout->addWidget(emptyTitle);
    emptyLayout->addWidget(emptySubtitle);
    emptyLayout->addSpacing(8);
    emptyLayout->addWidget(emptyNew, 0, Qt::AlignHCenter);
    emptyLayout->addStretch();

    m_listStack = new QStackedWidget;
    m_listStack->addWidget(m_list);
    m_listStack->addWidget(empty);
    m_listStack->setMinimumWidth(kListMinWidth);
    m_listStack->setMaximumWidth(kListMaxWidth);

    QLabel* placeholder = makePlaceholder("select_snippet");
    placeholder->setObjectName(QStringLiteral("snippets.placeholder"));
    m_detailStack = new QStackedWidget;
    m_detailStack->addWidget(placeholder);

    auto* split = new QSplitter(Qt::Horizontal);
    split->setChildrenCollapsible(false);
    split->addWidget(m_listStack);
    split->addWidget(m_detailStack);
    split->setStretchFactor(1, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(titleBar);
    layout->addWidget(m_banner);
    layout->addWidget(split, 1);

    connect(&m_snippets, &LiveQueryBase::resultsChanged, this, &SnippetsView::showStored);
    connect(&m_settingsRecords, &LiveQueryBase::resultsChanged, this, &SnippetsView::showStored);
    showStored();
}

bool SnippetsView::snippetsEnabled() const
{
    const auto& records = m_settingsRecords.results();
    return records.isEmpty() || records.first().snippetsEnabled;
}

void SnippetsView::showStored()
{
    m_banner->setVisible(!snippetsEnabled());
    m_listStack->setCurrentIndex(m_snippets.results().isEmpty() ? 1 : 0);
    rebuildList();
    showSelection();
}

void SnippetsView::rebuildList()
{
    const QList<Snippet>& snippets = m_snippets.results();
    const QSignalBlocker quiet(m_list);
    bool sameRows = m_list->count() == snippets.size();
    for (int i = 0; sameRows && i < snippets.size(); ++i)
        sameRows = m_list->item(i)->data(Qt::UserRole).toUuid() == snippets.at(i).id;
    if (sameRows) {
        // Update in place: a row may be in the middle of reporting its switch.
        for (int i = 0; i < snippets.size(); ++i)
            if (auto* row = qobject_cast<SnippetRow*>(m_list->itemWidget(m_list->item(i)))) row->setSnippet(snippets.at(i));
    } else {
        m_list->clear();
        for (const Snippet& snippet : snippets) {
            auto* item = new QListWidgetItem(m_list);
            item->setData(Qt::UserRole, snippet.id);
            auto* row = new SnippetRow(snippet);
            connect(row, &SnippetRow::enabledToggled, this, &SnippetsView::setSnippetEnabled);
            item->setSizeHint(row->sizeHint());
            m_list->setItemWidget(item, row);
        }
    }
    // The selection follows the id; a snippet no longer stored is no longer selected.
    QListWidgetItem* selected = nullptr;
    for (int i = 0; m_selectedId && i < m_list->count(); ++i)
        if (m_list->item(i)->data(Qt::UserRole).toUuid() == *m_selectedId) selected = m_list->item(i);
    if (!selected) m_selectedId.reset();
    m_list->setCurrentItem(selected);
    if (!selected) m_list->clearSelection();
}

void SnippetsView::showSelection()
{
    const Snippet* shown = nullptr;
    for (const Snippet& snippet : m_snippets.results())
        if (m_selectedId && snippet.id == *m_selectedId) shown = &snippet;
    if (!shown) {
        m_detailStack->setCurrentIndex(0);
        return;
    }
    if (!m_detail) {
        m_detail = new SnippetDetailView(m_context, *shown, [this] { deleteSnippet(m_detail->snippet()); });
        m_detailStack->addWidget(m_detail);
    } else {
        m_detail->setSnippet(*shown);
    }
    m_detailStack->setCurrentWidget(m_detail);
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
    auto* sheet = new SnippetEditorSheet(m_context, std::nullopt, triggers,
                                         [this](const Snippet& snippet) { addSnippet(snippet); }, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

void SnippetsView::addSnippet(const Snippet& snippet)
{
    Snippet inserted = snippet;
    m_context.insert(inserted);
    if (auto saved = m_context.save(); !saved)
        log(LogCategory::snippets).error("Failed to save new snippet: {}", saved.error());
    m_snippets.refresh();
    select(inserted.id);
}

void SnippetsView::deleteSnippet(const Snippet& snippet)
{
    if (m_selectedId == snippet.id) select(std::nullopt);
    m_context.remove(snippet);
    if (auto saved = m_context.save(); !saved)
        log(LogCategory::snippets).error("Failed to save after snippet delete: {}", saved.error());
    showStored();
}

void SnippetsView::setSnippetEnabled(const Snippet& snippet, bool enabled)
{
    Snippet changed = snippet;
    changed.isEnabled = enabled;
    m_context.update(changed);
    if (auto saved = m_context.save(); !saved)
        log(LogCategory::snippets).error("Failed to save snippet toggle: {}", saved.error());
    // A failed save leaves the store as it was: the switch shows that again.
    showStored();
}

void SnippetsView::enableSnippets()
{
    AppSettings record = AppSettings::resolve(m_context);
    record.snippetsEnabled = true;
    m_context.update(record);
    if (auto saved = m_context.save(); !saved) {
        log(LogCategory::snippets).error("Failed to enable snippets from banner: {}", saved.error());
    } else {
        // Typing reads the mirror, not the store: it must see the change at the next key.
        m_settings.sync(record, m_settings.rules());
    }
    m_settingsRecords.refresh();
    showStored();
}

}  // namespace quilo::ui
