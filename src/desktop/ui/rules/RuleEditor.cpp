/*
 * Builds two window-modal dialogs: one that picks an application from a searchable list, and one
 * that edits a rule's application and prompt. The editor opens the chooser from its card and takes
 * the result back through setApplication. Each change of application or prompt runs refresh, which
 * redraws the card and counter from the current values and decides whether Save is enabled. Saving
 * hands the values to a callback and closes the sheet only if the result is not a failure. In the
 * chooser, button, double click and keys all end in choose, which records the choice before it
 * accepts.
 */
#include "desktop/ui/rules/RuleEditor.h"

#include "core/Graphemes.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/common/Dialogs.h"
#include "desktop/ui/common/Icons.h"
#include "desktop/ui/common/SectionedList.h"
#include "desktop/ui/common/TextStyle.h"
#include "desktop/ui/common/Widgets.h"
#include "desktop/ui/rules/AppIcon.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quilo::ui {

namespace {
constexpr int kCardIconSize = 48;
constexpr int kRowIconSize = 24;
// Offset by 20 to stay clear of kIdRole (+1) and kNameRole (+2), which the application rows use in
// the same list.
constexpr int kIsHeaderRole = Qt::UserRole + 20;

// Appends a section title as an ordinary list item. It gets no kIdRole, and that missing id is how
// chosenItem, choose and the key handling tell a title from an application.
QListWidgetItem* addChooserHeader(QListWidget* list, const char* key)
{
    auto* item = new QListWidgetItem(uiText(key).toUpper(), list);
    item->setData(kIsHeaderRole, true);
    // Said as written, not in the capitals it is drawn in.
    item->setData(Qt::AccessibleTextRole, uiText(key));
    // With no flags the title can be neither selected nor made active, so it never enables the
    // Choose button.
    item->setFlags(Qt::NoItemFlags);
    item->setFont(systemFont(11, QFont::Medium));
    item->setForeground(roleColor(ColorRole::secondary));
    return item;
}
}  // namespace

// MARK: chooser

ApplicationChooser::ApplicationChooser(const platform::DesktopEntryCatalogue& catalogue,
                                       QList<platform::FrontmostApplication> running, QWidget* parent)
    : QDialog(parent), m_catalogue(catalogue), m_running(std::move(running))
{
    // The catalogue is kept by reference and read again on every rebuild, so it must outlive the
    // dialog. The running applications are a snapshot taken when the dialog is made; windows
    // opened later do not appear.
    setObjectName(QStringLiteral("appChooser"));
    setWindowTitle(uiText("select_app_message"));
    setWindowModality(Qt::WindowModal);
    resize(420, 480);
    auto* layout = new QVBoxLayout(this);
    QLabel* message = makeTextLabel("select_app_message", TextStyle::headline, ColorRole::primary, this);
    layout->addWidget(message);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("appChooser.search"));
    m_search->setPlaceholderText(uiText("search_applications"));
    markSearchField(m_search, uiText("search_applications"));
    layout->addWidget(m_search);
    m_list = new SectionedView<QListWidget>(this);
    m_list->setObjectName(QStringLiteral("appChooser.list"));
    describeSectionHeaders(m_list, kIsHeaderRole);
    m_list->setAccessibleName(message->text());
    m_list->setIconSize(QSize(kRowIconSize, kRowIconSize));
    layout->addWidget(m_list, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* cancel =
        makeButton("cancel", QString(), ButtonStyle::bordered, QStringLiteral("appChooser.cancel"), this);
    m_choose = makeButton("choose", QString(), ButtonStyle::prominent, QStringLiteral("appChooser.choose"), this);
    // Return in the search field presses this button, which does nothing while it is disabled.
    m_choose->setDefault(true);
    giveOneHeight({cancel, m_choose});
    buttons->addWidget(cancel);
    buttons->addWidget(m_choose);
    layout->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The chosen application is the selected row: the list has a current
    // row only while it has the focus.
    connect(m_choose, &QPushButton::clicked, this, [this] { choose(chosenItem()); });
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) { choose(item); });
    // The first function admits only rows with an id, which leaves the section titles out. The
    // list is flat, so an index's row number is enough to find its item.
    chooseOnKeys(
        m_list, [](const QModelIndex& index) { return !index.data(kIdRole).toString().isEmpty(); },
        [this](const QModelIndex& index) { choose(m_list->item(index.row())); });
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] { m_choose->setEnabled(chosenItem()); });
    connect(m_search, &QLineEdit::textChanged, this, &ApplicationChooser::rebuild);
    m_search->installEventFilter(this);
    // Comes last because rebuild reads the search field, fills the list and disables the Choose
    // button, so all three must exist.
    rebuild();
}

bool ApplicationChooser::eventFilter(QObject* watched, QEvent* event)
{
    // Down from the filter goes on into the list, whose first application
    // then carries the focus mark (and Return chooses it).
    if (watched == m_search && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Arrow keys on the numeric keypad carry KeypadModifier, so they are let through too. Down
        // with Shift, Ctrl or Alt stays with the search field.
        if (key->key() == Qt::Key_Down
            && (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier)) {
            m_list->setFocus(Qt::OtherFocusReason);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Fills the list anew from the search text, on opening and after each edit. An application that is
// both open and installed gets a row in each section.
void ApplicationChooser::rebuild()
{
    // Deletes the items as well, so no item pointer may be kept across a rebuild.
    m_list->clear();
    const QString query = m_search->text().trimmed();
    // An empty query matches everything; otherwise a hit in either the name or the id is enough,
    // ignoring case. For example, " term " is trimmed to "term" and finds the id
    // "org.example.Terminal" even if its name is "Console".
    const auto matches = [&](const QString& name, const QString& id) {
        return query.isEmpty() || name.contains(query, Qt::CaseInsensitive) || id.contains(query, Qt::CaseInsensitive);
    };
    // Giving the list as parent appends the row at once, so the order of these calls is the order
    // on screen.
    const auto add = [&](const QString& id, const QString& name) {
        auto* item = new QListWidgetItem(applicationIcon(m_catalogue, id), name, m_list);
        item->setData(kIdRole, id);
        item->setData(kNameRole, name);
        item->setToolTip(plainToolTip(id));
    };
    // Matches are gathered before the title is added, so a section without matches leaves no lone
    // title behind.
    QList<platform::FrontmostApplication> windows;
    for (const auto& app : m_running)
        if (matches(app.name, app.applicationId)) windows.append(app);
    if (!windows.isEmpty()) {
        addChooserHeader(m_list, "open_windows");
        for (const auto& app : windows) add(app.applicationId, app.name.isEmpty() ? app.applicationId : app.name);
    }
    QList<platform::DesktopEntry> entries;
    for (const auto& entry : m_catalogue.visibleEntries())
        if (matches(entry.name, entry.id)) entries.append(entry);
    if (!entries.isEmpty()) {
        // A title is needed here only to part the two sections. When no open window matches, the
        // installed applications stand alone without one.
        if (!windows.isEmpty()) addChooserHeader(m_list, "installed_applications");
        for (const auto& entry : entries) add(entry.id, entry.name);
    }
    // Clearing the list drops the selection without a selection signal, so the button would
    // otherwise stay enabled with nothing selected.
    m_choose->setEnabled(false);
}

// Gives the selected application row, or null when nothing is selected or the row has no id. The
// Choose button's enabled state and its click both rely on it.
QListWidgetItem* ApplicationChooser::chosenItem() const
{
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    QListWidgetItem* item = selected.isEmpty() ? nullptr : selected.first();
    return item && !item->data(kIdRole).toString().isEmpty() ? item : nullptr;
}

// The one place that sets m_choice, so choice() stays empty after a cancel. The id is checked
// again because a double click passes its item here directly.
void ApplicationChooser::choose(QListWidgetItem* item)
{
    if (!item || item->data(kIdRole).toString().isEmpty()) return;
    m_choice = ApplicationChoice{item->data(kIdRole).toString(), item->data(kNameRole).toString()};
    accept();
}

// MARK: editor

RuleEditorSheet::RuleEditorSheet(const platform::DesktopEntryCatalogue& catalogue, std::optional<Rule> rule,
                                 Callbacks callbacks, QWidget* parent)
    : QDialog(parent), m_catalogue(catalogue), m_rule(std::move(rule)), m_callbacks(std::move(callbacks))
{
    setObjectName(QStringLiteral("ruleEditor"));
    setWindowModality(Qt::WindowModal);
    // The sheet is deleted once it closes, by accept or reject, so it must be created on the heap
    // and not touched by its owner afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(kSize);
    setWindowTitle(uiText(m_rule ? "edit_rule" : "new_rule"));

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 16, 12);
    QPushButton* cancel =
        makeButton("cancel", QString(), ButtonStyle::bordered, QStringLiteral("ruleEditor.cancel"), this);
    // Push buttons in a dialog are auto-default unless told otherwise, and a focused one would
    // take Return for itself. Turning this off here and on the card leaves Return to Save.
    cancel->setAutoDefault(false);
    QLabel* title = makeTextLabel(m_rule ? "edit_rule" : "new_rule", TextStyle::headline, ColorRole::primary, this);
    title->setObjectName(QStringLiteral("ruleEditor.title"));
    m_save = makeButton("save", QString(), ButtonStyle::prominent, QStringLiteral("ruleEditor.save"), this);
    m_save->setAutoDefault(false);
    m_save->setDefault(true);  // Return in a field saves
    giveOneHeight({cancel, m_save});
    header->addWidget(cancel);
    header->addStretch(1);
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(m_save);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(24);

    m_card = new QPushButton(content);
    m_card->setObjectName(QStringLiteral("ruleEditor.app"));
    m_card->setFixedHeight(80);
    m_card->setCursor(Qt::PointingHandCursor);
    m_card->setAutoDefault(false);
    // The dot in the object name is escaped, since a style sheet would otherwise read ".app" as a
    // class selector and the rule would not match the card.
    m_card->setStyleSheet(QStringLiteral("QPushButton#ruleEditor\\.app { background: %1; border: 1px solid %2; "
                                         "border-radius: 12px; text-align: left; }")
                              .arg(roleColor(ColorRole::controlBackground).name(QColor::HexArgb),
                                   boundaryColor(QApplication::palette()).name()));
    auto* cardRow = new QHBoxLayout(m_card);
    cardRow->setContentsMargins(16, 0, 16, 0);
    cardRow->setSpacing(12);
    m_icon = new Decoration(m_card);
    m_icon->setObjectName(QStringLiteral("ruleEditor.appIcon"));
    m_icon->setFixedSize(kCardIconSize, kCardIconSize);
    auto* names = new QVBoxLayout;
    names->setSpacing(4);
    m_name = makeLabel(QString(), TextStyle::headline, ColorRole::primary, m_card);
    m_name->setObjectName(QStringLiteral("ruleEditor.appName"));
    m_hint = makeLabel(QString(), TextStyle::caption, ColorRole::secondary, m_card);
    m_hint->setObjectName(QStringLiteral("ruleEditor.appHint"));
    names->addStretch(1);
    names->addWidget(m_name);
    names->addWidget(m_hint);
    names->addStretch(1);
    // The labels cover much of the button, so they let the mouse through and a click on the icon
    // or a text lands on the card.
    for (QWidget* w : {static_cast<QWidget*>(m_icon), static_cast<QWidget*>(m_name), static_cast<QWidget*>(m_hint)})
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    cardRow->addWidget(m_icon);
    cardRow->addLayout(names, 1);
    column->addWidget(m_card);

    auto* promptSection = new QVBoxLayout;
    promptSection->setSpacing(8);
    QLabel* promptTitle = makeTextLabel("prompt_style", TextStyle::subheadline);
    promptTitle->setFont(systemFont(11, QFont::Medium));
    promptSection->addWidget(promptTitle);
    promptSection->addWidget(makeTextLabel("prompt_style_description", TextStyle::caption, ColorRole::secondary));
    m_prompt = new QPlainTextEdit(content);
    m_prompt->setObjectName(QStringLiteral("ruleEditor.prompt"));
    m_prompt->setFont(textFont(TextStyle::body));
    m_prompt->setFixedHeight(100);
    // Tab leaves the prompt for the next field instead of typing a tab character.
    m_prompt->setTabChangesFocus(true);
    styleTextArea(m_prompt, ColorRole::controlBackground, 8);
    promptSection->addWidget(m_prompt);
    labelField(promptTitle, m_prompt);
    auto* counterRow = new QHBoxLayout;
    counterRow->addStretch(1);
    m_counter = makeLabel(QString(), TextStyle::caption, ColorRole::secondary, content);
    m_counter->setObjectName(QStringLiteral("ruleEditor.counter"));
    counterRow->addWidget(m_counter);
    promptSection->addLayout(counterRow);
    column->addLayout(promptSection);
    column->addStretch(1);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // No stop of its own: the focus moves through the fields, and the area scrolls to the one that has it.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(content);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(header);
    layout->addWidget(makeDivider());
    layout->addWidget(scroll, 1);

    // Filled in before textChanged is connected, so loading a rule does not trigger refresh; the
    // explicit call below shows the loaded values once.
    if (m_rule) {
        m_appBundleId = m_rule->target;
        m_appName = m_rule->name;
        m_prompt->setPlainText(m_rule->prompt);
    }

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, &RuleEditorSheet::save);
    connect(m_card, &QPushButton::clicked, this, &RuleEditorSheet::chooseApplication);
    connect(m_prompt, &QPlainTextEdit::textChanged, this, &RuleEditorSheet::refresh);
    // Ctrl+Return saves from anywhere in the sheet, the prompt editor included
    // (which would otherwise take it as a line break).
    m_prompt->installEventFilter(this);
    refresh();
    // The sheet opens on its first field, as the other editors do (Cancel is reached by Tab and by Escape).
    m_card->setFocus(Qt::OtherFocusReason);
}

// Sees the prompt's key presses before the prompt does. Keys that other fields leave unhandled
// arrive in keyPressEvent instead.
bool RuleEditorSheet::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && handleSaveKey(static_cast<QKeyEvent*>(event))) return true;
    return QDialog::eventFilter(watched, event);
}

// Anything but the save key goes on to QDialog, which handles Escape and plain Return.
void RuleEditorSheet::keyPressEvent(QKeyEvent* event)
{
    if (!handleSaveKey(event)) QDialog::keyPressEvent(event);
}

// Returns true for Ctrl+Return even when the rule cannot be saved, so the key never falls through
// to the prompt as a line break. Other modifiers held along with Ctrl do not matter:
// Ctrl+Shift+Enter saves as well.
bool RuleEditorSheet::handleSaveKey(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!enter || !(event->modifiers() & Qt::ControlModifier)) return false;
    if (canSave()) save();
    return true;
}

bool RuleEditorSheet::canSave() const { return Rule::canSave(m_appBundleId, m_prompt->toPlainText()); }

// Derives everything shown from m_appBundleId, m_appName and the prompt text. Code that changes
// one of the two members must call this afterwards, or the card and the Save button go stale.
void RuleEditorSheet::refresh()
{
    if (m_appBundleId.isEmpty()) {
        // A placeholder square, its edge as plain as a field's.
        QPixmap square(kCardIconSize, kCardIconSize);
        square.fill(Qt::transparent);
        QPainter p(&square);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(boundaryColor(QApplication::palette()), 1));
        p.setBrush(roleColor(ColorRole::separator, 0.3));
        // A 1 pixel pen is centred on its path, so the rectangle is inset by half a pixel: it runs
        // from 0.5 to 47.5 in the 48 pixel square, and the stroke fills 0 to 48 without being cut
        // off.
        p.drawRoundedRect(QRectF(0.5, 0.5, kCardIconSize - 1, kCardIconSize - 1), 8, 8);
        // Painting must end before the pixmap is handed to the label, since it should not be
        // copied while a painter is active on it.
        p.end();
        m_icon->setPixmap(square);
    } else {
        m_icon->setPixmap(applicationIcon(m_catalogue, m_appBundleId).pixmap(kCardIconSize, kCardIconSize));
    }
    m_name->setText(m_appName.isEmpty() ? uiText("choose_app") : m_appName);
    m_hint->setText(uiText(m_appName.isEmpty() ? "click_to_select_app" : "click_to_change_app"));
    // The card's texts are labels of its own: a screen reader hears them as its name and description.
    m_card->setAccessibleName(m_name->text());
    m_card->setAccessibleDescription(m_hint->text());
    // Counted with graphemeCount rather than QString::size, which would count UTF-16 units. A
    // count equal to Rule::kMaxPromptLength keeps the secondary colour; one more turns it red.
    const qsizetype count = graphemeCount(m_prompt->toPlainText());
    m_counter->setText(uiTextArg("prompt_counter", {QString::number(count)}));
    setTextColorRole(m_counter, count > Rule::kMaxPromptLength ? ColorRole::red : ColorRole::secondary);
    m_save->setEnabled(canSave());
}

// Cancelling leaves the result empty and the current application in place, as does a choice with
// an empty id.
void RuleEditorSheet::chooseApplication()
{
    std::optional<ApplicationChoice> chosen;
    if (m_callbacks.chooseApplication) {
        chosen = m_callbacks.chooseApplication(this);
    } else {
        // No running applications are passed, so this chooser lists only the catalogue's entries,
        // without a section title. It lives on the stack and exec blocks until it closes, so the
        // choice is read while the chooser still exists.
        ApplicationChooser chooser(m_catalogue, {}, this);
        if (chooser.exec() == QDialog::Accepted) chosen = chooser.choice();
    }
    if (chosen && !chosen->id.isEmpty()) setApplication(*chosen);
}

void RuleEditorSheet::setApplication(const ApplicationChoice& choice)
{
    m_appBundleId = choice.id;
    // A nameless choice uses its id as the name. Without that, refresh would take the empty name
    // to mean no application and show "choose_app" on a card that has one.
    m_appName = choice.name.isEmpty() ? choice.id : choice.name;
    refresh();
}

void RuleEditorSheet::save()
{
    // Checked again because this method is public and can be called without going through the
    // button, whose enabled state otherwise guards it.
    if (!canSave()) return;
    const QString prompt = m_prompt->toPlainText();
    StoreResult<void> saved;
    if (m_rule) {
        // m_rule is passed as it was loaded, beside the new values, and is never changed here. A
        // second attempt after a failure therefore still hands over the same original rule.
        if (m_callbacks.onEdit) saved = m_callbacks.onEdit(*m_rule, m_appName, m_appBundleId, prompt);
    } else if (m_callbacks.onCreate) {
        saved = m_callbacks.onCreate(Rule::make(m_appName, m_appBundleId, prompt));
    }
    if (!saved) {
        // Nothing typed is lost: the sheet stays open with it, and says why.
        const QString subject = m_rule ? uiTextArg("rule_edit_failed_detail", {m_rule->name})
                                       : uiTextArg("rule_add_failed_detail", {m_appName});
        showStoreFailure(this, QStringLiteral("ruleEditor.failure"), "rule_save_failed", subject, saved.error());
        return;
    }
    accept();
}

}  // namespace quilo::ui
