/*
 * Shows the stored rules as a list beside the selected rule's detail, and sends changes to the
 * store through RuleActions. A live query supplies the rows; when its results change, the list is
 * rebuilt first and the detail after it. The selection is kept as an id in m_selected, not as a
 * pointer or row number, so it survives those rebuilds. The editor sheet hands new and edited
 * rules back through callbacks, while row switches and the delete button lead to toggle() and
 * deleteRule(). Row and detail widgets are thrown away on each refresh, so code that stores
 * something must not hold on to them.
 */
#include "desktop/ui/rules/RulesPage.h"

#include "desktop/ai/AIEngine.h"
#include "desktop/model/RuleActions.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/common/Dialogs.h"
#include "desktop/ui/common/Editing.h"
#include "desktop/ui/common/Icons.h"
#include "desktop/ui/common/ListDetail.h"
#include "desktop/ui/common/TextStyle.h"
#include "desktop/ui/common/Widgets.h"
#include "desktop/ui/engines/AINotConfiguredBanner.h"
#include "desktop/ui/rules/AppIcon.h"
#include "desktop/ui/window/MainWindowState.h"
#include "platform/PlatformFactory.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quilo::ui {

namespace {
constexpr int kFullHeaderWidth = 400;  // narrower: the detail's buttons show icons alone
constexpr int kRowIconSize = 32;
// A rule's row carries an icon and a switch beside its name: in a small window
// the detail gives way further, so that the names keep room to be told apart.
constexpr int kRulesDetailMinWidth = 180;

// Order of the rows. QString's < compares UTF-16 code units, so case counts: "Zoom" comes before
// "mail".
FetchDescriptor<Rule> byName()
{
    FetchDescriptor<Rule> d;
    // The plain comparison of the text, as the mirror orders them.
    d.sortBy = [](const Rule& a, const Rule& b) { return a.name < b.name; };
    return d;
}

// Builds a heading with a date below it. The date label's object name derives from the block's:
// "rules.detail.created" gives "rules.detail.created.date".
QWidget* dateBlock(const char* key, const QDateTime& when, const QString& objectName, QWidget* parent)
{
    auto* block = new QWidget(parent);
    block->setObjectName(objectName);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(makeTextLabel(key, TextStyle::caption, ColorRole::secondary, block));
    QLabel* date = makeLabel(longDateText(when), TextStyle::caption, ColorRole::primary, block);
    date->setObjectName(objectName + QStringLiteral(".date"));
    // The detail of a rule may be narrower than the longest dates
    // ("Wednesday, 24 September 2025"): they go onto a second line.
    date->setWordWrap(true);
    column->addWidget(date);
    return block;
}
}  // namespace

// Wires the page to the application-wide objects. loadCatalogue keeps the default from the struct,
// and chooseApplication stays empty, which makes openEditorFor() use the real chooser.
RulesPage::Services RulesPage::Services::shared()
{
    Services services;
    services.settings = &SettingsManager::shared();
    services.ai = &AIEngine::shared();
    services.windows = &platform::PlatformFactory::frontmostApplicationProvider();
    // Made without a parent; the constructor gives the banner the page as its parent.
    services.makeBanner = [](const QString& title, const QString& message) {
        return new AINotConfiguredBanner(title, message, AINotConfiguredBanner::Style::bar);
    };
    return services;
}

// Members are initialised in the order of their declaration, so m_services must stay declared
// before m_catalogue, which reads loadCatalogue from it (the parameter has been moved from by
// then). An empty loadCatalogue gives a default-built catalogue. The body makes the widgets, then
// the connections, and fills the list and detail last, because rebuildList() and updateDetail()
// use m_add, m_empty, m_unreadable and the detail pane without null checks.
RulesPage::RulesPage(const PageContext& context, Services services, QWidget* parent)
    : QWidget(parent), m_state(context.state), m_context(context.modelContext), m_services(std::move(services)),
      m_catalogue(m_services.loadCatalogue ? m_services.loadCatalogue() : platform::DesktopEntryCatalogue()),
      m_rules(context.modelContext, byName())
{
    setObjectName(QStringLiteral("rules"));

    // The banner while no polishing engine is set up.
    if (m_services.makeBanner) {
        m_banner = m_services.makeBanner(uiText("rules_needs_ai"), uiText("rules_needs_ai_description"));
        m_banner->setParent(this);
        m_banner->setObjectName(QStringLiteral("rules.banner"));
    }

    QPushButton* add =
        makeButton("add_rule", QStringLiteral("plus"), ButtonStyle::bordered, QStringLiteral("rules.add"), this);

    auto* splitter = makePageSplitter(QStringLiteral("rules.split"), this);

    auto* listColumn = new QWidget(splitter);
    auto* listArea = new QGridLayout(listColumn);
    listArea->setContentsMargins(0, 0, 0, 0);
    m_list = new RecordList(listColumn);
    m_list->setObjectName(QStringLiteral("rules.list"));
    m_list->setAccessibleName(uiText("rules"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // The list, the empty state and the unreadable state share one grid cell and so lie over each
    // other; rebuildList() decides which of the latter two is visible.
    listArea->addWidget(m_list, 0, 0);
    m_empty = new QWidget(listColumn);
    m_empty->setObjectName(QStringLiteral("rules.empty"));
    {
        auto* column = new QVBoxLayout(m_empty);
        column->setContentsMargins(20, 20, 20, 20);
        column->setSpacing(8);
        column->addStretch(1);
        QLabel* title = makeTextLabel("no_rules", TextStyle::title3, ColorRole::secondary, m_empty);
        QLabel* description = makeTextLabel("no_rules_description", TextStyle::callout, ColorRole::secondary, m_empty);
        for (QLabel* label : {title, description}) {
            label->setAlignment(Qt::AlignCenter);
            label->setWordWrap(true);
            column->addWidget(label);
        }
        QPushButton* create =
            makeButton("create_rule", QString(), ButtonStyle::prominent, QStringLiteral("rules.empty.create"), m_empty);
        column->addWidget(create, 0, Qt::AlignHCenter);
        column->addStretch(1);
        connect(create, &QPushButton::clicked, this, [this] { openNewRule(); });
        // Kept for deleteRule(), which hands this button to focusAfterRemoving().
        m_emptyCreate = create;
    }
    listArea->addWidget(m_empty, 0, 0);
    m_unreadable = makeUnreadableState(QStringLiteral("rules"), listColumn);
    listArea->addWidget(m_unreadable, 0, 0);

    m_detailPane = new QStackedWidget(splitter);
    m_detailPane->setObjectName(QStringLiteral("rules.detailPane"));
    // The placeholder stays in the stack for good. updateDetail() adds and removes details beside
    // it and returns to it when no rule is selected.
    m_placeholder = makePlaceholder("select_rule", m_detailPane);
    m_placeholder->setObjectName(QStringLiteral("rules.placeholder"));
    m_detailPane->addWidget(m_placeholder);
    placePageSplit(splitter, listColumn, m_detailPane, kRulesDetailMinWidth);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(makePageTitleBar("rules", add));
    layout->addWidget(makeDivider());
    if (m_banner) layout->addWidget(m_banner);
    layout->addWidget(splitter, 1);

    m_add = add;
    connect(add, &QPushButton::clicked, this, [this] { openNewRule(); });
    // The detail follows the current row, however it became current (click, arrows, typing).
    connect(m_list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        // Changes that rebuildList() causes are not the user's choice. The keyboard row it
        // restores without selecting, for one, would otherwise become the selected rule here.
        if (m_rebuilding) return;
        select(item ? std::optional<QUuid>(QUuid(item->data(kIdRole).toString())) : std::nullopt);
    });
    // Separate from the handler above because a row can be current without being selected, and the
    // colours follow the selected state.
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] { paintSelection(); });
    // The rows are rebuilt while m_selected still holds its id; updateDetail() then drops the id
    // if its rule is no longer in the results.
    connect(&m_rules, &LiveQueryBase::resultsChanged, this, [this] {
        rebuildList();
        updateDetail();
    });
    if (m_services.ai) connect(m_services.ai, &AIEngine::isConfiguredChanged, this, &RulesPage::updateBanner);
    updateBanner();
    rebuildList();
    updateDetail();
}

// The banner needs an engine object that reports itself as not configured. With a null ai it stays
// hidden, and with no makeBanner there is nothing to show.
void RulesPage::updateBanner()
{
    if (m_banner) m_banner->setVisible(m_services.ai && !m_services.ai->isConfigured());
}

// Searches the query's current results from the start and returns null for an unknown id. The
// pointer leads into those results, so a caller that goes on to store something has to copy the
// rule first, as toggle() does.
const Rule* RulesPage::find(const QUuid& id) const
{
    for (const Rule& r : m_rules.results())
        if (r.id == id) return &r;
    return nullptr;
}

// Throws all rows away and builds them afresh from the query's results, then brings back the
// selected row by id, the keyboard row and the focus. It runs on every change of the results, and
// toggle() calls it as well to undo a switch whose save was refused.
void RulesPage::rebuildList()
{
    // Storing a switch's change rebuilds the rows: the keyboard focus stays on
    // the list, not nowhere.
    const QWidget* focus = QApplication::focusWidget();
    // Asked before clear(), which destroys the row widgets. Focus on a switch inside a row counts
    // too, through isAncestorOf().
    const bool listHadFocus = focus && (focus == m_list || m_list->isAncestorOf(focus));
    // The row the keyboard is on, where no row is chosen (after a delete).
    const QListWidgetItem* keyboard = m_list->currentItem();
    // Remembered only for a current row that is not selected; a selected one comes back through
    // m_selected.
    const QString keyboardId = keyboard && !keyboard->isSelected() ? keyboard->data(kIdRole).toString() : QString();
    m_rebuilding = true;
    m_list->clear();
    // A library that cannot be read shows as such, not as one without rules.
    const auto& readFailure = m_rules.error();
    if (readFailure) showUnreadableReason(m_unreadable, *readFailure);
    // Three cases: a failed read shows the unreadable state and turns "add rule" off; a good read
    // without rules shows the empty state; otherwise both are hidden and the rows can be seen.
    m_unreadable->setVisible(readFailure.has_value());
    m_add->setEnabled(!readFailure);
    m_empty->setVisible(m_rules.results().isEmpty() && !readFailure);
    for (const Rule& rule : m_rules.results()) {
        // Giving the list as parent appends the item at once, so the rows keep the query's order
        // and m_list->row(item) is already valid further down.
        auto* item = new QListWidgetItem(m_list);
        item->setData(kIdRole, rule.id.toString());
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("rules.row"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(10, 4, 10, 4);
        line->setSpacing(10);
        auto* icon = new AppIconView(m_catalogue, rule.target, kRowIconSize, row);
        icon->setObjectName(QStringLiteral("rules.row.icon"));
        line->addWidget(icon);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        QLabel* name = makeElidedLabel(rule.name, TextStyle::body,
                                       rule.isEnabled ? ColorRole::primary : ColorRole::secondary, row);
        name->setObjectName(QStringLiteral("rules.row.name"));
        name->setFont(systemFont(13, QFont::Medium));
        // Names often share their start ("Mail", "Mail Beta"): cut in the middle.
        static_cast<ElidedLabel*>(name)->setElideMode(Qt::ElideMiddle);
        // The row shows the prompt up to its first line break: "Be brief.\nNo emoji." appears as
        // "Be brief."
        QString firstLine = rule.prompt.section(QLatin1Char('\n'), 0, 0);
        QLabel* prompt = makeElidedLabel(firstLine, TextStyle::caption, ColorRole::tertiary, row);
        prompt->setObjectName(QStringLiteral("rules.row.prompt"));
        // The width of the text does not count in the layout: the name takes the room that is left
        // and is cut there, so a long name does not push the switch out of the row.
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(name);
        texts->addWidget(prompt);
        line->addLayout(texts, 1);
        auto* enabled = new SwitchButton(row);
        enabled->setObjectName(QStringLiteral("rules.row.toggle"));
        // Set before toggled is connected, so that building a row does not store anything.
        enabled->setChecked(rule.isEnabled);
        enabled->setAccessibleName(rule.name);
        enabled->setProperty("ruleId", rule.id.toString());
        line->addWidget(enabled);
        markListRow(row, name, prompt, enabled);
        // Queued: storing rebuilds the list, and with it this switch.
        const QUuid id = rule.id;
        // The id is captured by value, not the loop's `rule`: when the queued call runs, the
        // results may have been replaced, and toggle() looks the rule up again.
        connect(enabled, &SwitchButton::toggled, this, [this, id](bool on) { toggle(id, on); }, Qt::QueuedConnection);
        item->setSizeHint(QSize(0, row->sizeHint().height()));  // as wide as the list, never wider
        m_list->setItemWidget(item, row);
        // A chosen rule becomes the current row again. With none chosen, the remembered keyboard
        // row becomes current with NoUpdate, which moves the keyboard position without selecting
        // the row, so the arrow keys go on from the same place.
        if (m_selected == rule.id)
            m_list->setCurrentItem(item);
        else if (!m_selected && item->data(kIdRole).toString() == keyboardId)
            m_list->selectionModel()->setCurrentIndex(m_list->model()->index(m_list->row(item), 0),
                                                      QItemSelectionModel::NoUpdate);
    }
    m_rebuilding = false;
    paintSelection();
    if (listHadFocus) m_list->setFocus(Qt::OtherFocusReason);
}

// Brings the look of the rows in line with the list's selection. The rows are widgets set on the
// items, so each icon has to be told its state; an item without a widget or icon is skipped.
void RulesPage::paintSelection()
{
    paintListRows(m_list);
    for (int i = 0; i < m_list->count(); ++i)
        if (QWidget* row = m_list->itemWidget(m_list->item(i)))
            if (auto* icon = row->findChild<AppIconView*>(QStringLiteral("rules.row.icon")))
                icon->setOnSelection(m_list->item(i)->isSelected());
}

// Changes the selection in three places in turn: m_selected, the list's current row, then the
// detail. An id without a row leaves no row current, and if the query does not hold it either,
// updateDetail() resets m_selected, so a wrong id ends as no selection.
void RulesPage::select(const std::optional<QUuid>& id)
{
    // Choosing the same rule again keeps its detail widget, and with it the scroll position.
    if (m_selected == id) return;
    m_selected = id;
    {
        // With the list's signals blocked, setCurrentItem() does not lead back into select(). The
        // selection signal is silent as well, which is why paintSelection() is called by hand
        // below.
        const QSignalBlocker quiet(m_list);
        QListWidgetItem* current = nullptr;
        for (int i = 0; i < m_list->count(); ++i)
            if (id && m_list->item(i)->data(kIdRole).toString() == id->toString()) current = m_list->item(i);
        m_list->setCurrentItem(current);
        // No matching row means no chosen row, so a highlight left from before has to go too.
        if (!current) m_list->clearSelection();
    }
    paintSelection();
    updateDetail();
}

// Replaces the detail instead of changing it in place: looks up the selected rule, retires the old
// widget, then shows a new one or the placeholder. It also runs when some other rule changed, so
// state kept only in the detail's widgets, such as the scroll position, is lost then.
void RulesPage::updateDetail()
{
    const Rule* rule = m_selected ? find(*m_selected) : nullptr;
    if (m_selected && !rule) m_selected.reset();  // deleted, or never stored
    if (m_detail) {
        // Out of the page at once (its button may be the caller): only the
        // live detail is ever found in it.
        m_detailPane->removeWidget(m_detail);
        m_detail->hide();
        m_detail->setParent(nullptr);
        m_detail->deleteLater();
        // Cleared by hand: the QPointer would turn null only once the widget is really destroyed,
        // which deleteLater() puts off until control is back in the event loop.
        m_detail = nullptr;
    }
    if (!rule) {
        m_detailPane->setCurrentWidget(m_placeholder);
        return;
    }
    m_detail = makeDetail(*rule);
    m_detailPane->addWidget(m_detail);
    m_detailPane->setCurrentWidget(m_detail);
}

// Builds the detail from the rule as it is now; the labels do not follow later changes, for which
// updateDetail() makes a new widget. It is returned without a parent, and the stack takes it over
// in addWidget().
QWidget* RulesPage::makeDetail(const Rule& rule)
{
    auto* detail = new QWidget;
    detail->setObjectName(QStringLiteral("rules.detail"));
    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 16, 12);
    QLabel* name = makeDetailTitle(rule.name, detail);
    name->setObjectName(QStringLiteral("rules.detail.name"));
    name->setToolTip(plainToolTip(rule.name));
    header->addWidget(name, 1);
    QPushButton* edit = makeButton("edit", QStringLiteral("pencil"), ButtonStyle::bordered,
                                   QStringLiteral("rules.detail.edit"), detail);
    QPushButton* remove = makeButton("delete", QStringLiteral("trash"), ButtonStyle::destructive,
                                     QStringLiteral("rules.detail.delete"), detail);
    header->addWidget(edit);
    header->addSpacing(8);
    header->addWidget(remove);
    iconOnlyBelow(detail, kFullHeaderWidth, {edit, remove});

    auto* content = new QWidget;
    auto* blocks = new QVBoxLayout(content);
    blocks->setContentsMargins(16, 16, 16, 16);
    blocks->setSpacing(16);
    auto* promptBlock = new QVBoxLayout;
    promptBlock->setSpacing(8);
    QLabel* promptTitle = makeTextLabel("prompt", TextStyle::subheadline, ColorRole::secondary, content);
    promptTitle->setFont(systemFont(11, QFont::Medium));
    promptBlock->addWidget(promptTitle);
    QLabel* prompt = makeSelectableLabel(rule.prompt, TextStyle::body, content);
    prompt->setObjectName(QStringLiteral("rules.detail.prompt"));
    prompt->setContentsMargins(10, 10, 10, 10);
    // Auto-fill makes the label paint its Window colour, set below to a faint tint; without it the
    // palette change would not show.
    prompt->setAutoFillBackground(true);
    QPalette palette = prompt->palette();
    palette.setColor(QPalette::Window, roleColor(ColorRole::primary, 0.05));
    prompt->setPalette(palette);
    promptBlock->addWidget(prompt);
    blocks->addLayout(promptBlock);
    blocks->addWidget(dateBlock("created", rule.createdAt, QStringLiteral("rules.detail.created"), content));
    // Equal times say nothing new: created and updated at 10:00 shows one date, updated at 10:05
    // shows both.
    if (rule.updatedAt != rule.createdAt)
        blocks->addWidget(dateBlock("updated", rule.updatedAt, QStringLiteral("rules.detail.updated"), content));
    blocks->addStretch(1);
    auto* scroll = new QScrollArea(detail);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    scrollsWithItsControls(scroll, uiText("details"));

    auto* layout = new QVBoxLayout(detail);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(header);
    layout->addWidget(makeDivider());
    layout->addWidget(scroll, 1);

    // The delete handler keeps the id and name by value, since `rule` belongs to the query's
    // results and may be replaced before the click. The edit handler needs neither: the detail on
    // show belongs to the selected rule.
    const QUuid id = rule.id;
    connect(edit, &QPushButton::clicked, this, [this] { openEditor(); });
    connect(remove, &QPushButton::clicked, this, [this, id, ruleName = rule.name] {
        // The message names the rule.
        const AlertText text{"delete_rule", "delete_rule_confirmation", "delete", "cancel",
                             uiTextArg("delete_rule_confirmation", {ruleName})};
        // Looked up again once the user has confirmed: the rule may have gone while the question
        // was open, and then nothing is deleted.
        confirmDestructive(this, QStringLiteral("rules.deleteAlert"), text, [this, id] {
            if (const Rule* r = find(id)) deleteRule(*r);
        });
    });
    return detail;
}

RuleEditorSheet* RulesPage::openNewRule() { return openEditorFor(std::nullopt); }

// Opens nothing and returns null when no rule is selected or the selected one is no longer in the
// results.
RuleEditorSheet* RulesPage::openEditor()
{
    const Rule* rule = m_selected ? find(*m_selected) : nullptr;
    return rule ? openEditorFor(*rule) : nullptr;
}

// Opens the sheet, which reports back through the callbacks and not through this function's
// result. One editor exists at a time: while rule A's sheet is there, a call for rule B returns
// A's sheet and ignores B. m_editor is a QPointer, so it turns null by itself when the sheet is
// destroyed.
RuleEditorSheet* RulesPage::openEditorFor(std::optional<Rule> rule)
{
    if (m_editor) return m_editor;
    RuleEditorSheet::Callbacks callbacks;
    // The sheet is the page's child: it never outlives it.
    callbacks.onCreate = [this](Rule created) { return insertNewRule(std::move(created)); };
    callbacks.onEdit = [this](Rule edited, QString name, QString target, QString prompt) {
        return saveEdit(edited, name, target, prompt);
    };
    callbacks.chooseApplication = m_services.chooseApplication;
    if (!callbacks.chooseApplication) {
        platform::FrontmostApplicationProvider* windows = m_services.windows;
        const platform::DesktopEntryCatalogue* catalogue = &m_catalogue;
        callbacks.chooseApplication = [windows, catalogue](QWidget* parent) -> std::optional<ApplicationChoice> {
            // Offer the windows of other programs, not our own.
            QList<platform::FrontmostApplication> running;
            // Without a window provider the list stays empty and the chooser has the catalogue
            // alone to offer.
            if (windows)
                for (const auto& app : windows->runningApplications())
                    if (app.processId != QCoreApplication::applicationPid()) running.append(app);
            // exec() waits here in an event loop of its own until the user has answered.
            // Cancelling returns no value, which differs from a choice that is empty.
            ApplicationChooser chooser(*catalogue, running, parent);
            if (chooser.exec() != QDialog::Accepted) return std::nullopt;
            return chooser.choice();
        };
    }
    auto* editor = new RuleEditorSheet(m_catalogue, std::move(rule), std::move(callbacks), this);
    m_editor = editor;
    editor->open();
    return editor;
}

// Selects the new rule only after a successful save. The query must hold the rule by the time
// select() runs, because updateDetail() resets an id it cannot find.
StoreResult<void> RulesPage::insertNewRule(Rule rule)
{
    if (!m_services.settings) return {};
    // A refused save is logged by the action and rolled back: the page shows
    // what is stored, and the sheet that asked tells the user.
    auto saved = RuleActions(m_context, *m_services.settings).insertNewRule(rule);
    if (saved) select(rule.id);
    return saved;
}

// Leaves the widgets alone: the list and detail are redrawn by the resultsChanged handler, not
// from the values passed in.
StoreResult<void> RulesPage::saveEdit(const Rule& rule, const QString& name, const QString& target,
                                      const QString& prompt)
{
    if (!m_services.settings) return {};
    return RuleActions(m_context, *m_services.settings).saveEdit(rule, name, target, prompt);
}

// The order matters: copy the rule, note its row, drop the selection, delete, and only then move
// the focus or, after a refusal, select the rule again and tell the user.
void RulesPage::deleteRule(const Rule& rule)
{
    if (!m_services.settings) return;
    // A copy: `rule` is a row of the live query, which the delete refreshes.
    const Rule deleting = rule;
    const bool wasSelected = m_selected == deleting.id;
    // Found before the delete, while the row is still there: the second of three rules gives 1. It
    // stays -1 if the rule has no row, and the focus is then left as it is.
    int row = -1;
    for (int i = 0; i < m_list->count(); ++i)
        if (m_list->item(i)->data(kIdRole).toString() == deleting.id.toString()) row = i;
    // Done first, so that a rebuild during the delete has no chosen row to restore and the detail
    // of the departing rule is already gone.
    if (wasSelected) select(std::nullopt);
    auto deleted = RuleActions(m_context, *m_services.settings).deleteRule(deleting);
    if (deleted) {
        if (row >= 0) m_list->focusAfterRemoving(row, m_emptyCreate);
        return;
    }
    // Still stored: its row and detail come back.
    if (wasSelected) select(deleting.id);
    showStoreFailure(this, QStringLiteral("rules.failure"), "rule_delete_failed",
                     uiTextArg("rule_delete_failed_detail", {deleting.name}), deleted.error());
}

// Stores the new position of a row's switch. The call arrives queued, so by now the rule may be
// gone or may already have this value; either way nothing is saved.
void RulesPage::toggle(const QUuid& id, bool enabled)
{
    const Rule* found = find(id);
    if (!found || !m_services.settings || found->isEnabled == enabled) return;
    // A copy, because `found` points into results that the save may refresh. Its isEnabled keeps
    // the value from before the save, which picks the message: a rule that was on and could not be
    // turned off gives "rule_stays_on_detail".
    const Rule rule = *found;
    auto saved = RuleActions(m_context, *m_services.settings).setEnabled(rule, enabled);
    if (saved) return;
    rebuildList();  // the switch goes back to what is stored
    showStoreFailure(this, QStringLiteral("rules.failure"), "rule_toggle_failed",
                     uiTextArg(rule.isEnabled ? "rule_stays_on_detail" : "rule_stays_off_detail", {rule.name}),
                     saved.error());
}

}  // namespace quilo::ui
