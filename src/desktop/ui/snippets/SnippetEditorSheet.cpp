/*
 * Builds a fixed-size form with a trigger field and an expansion field, and keeps its messages and
 * Save button in step with what is typed. Each text change runs refresh, which validates both
 * fields together and turns the result into messages and the button's state. Saving validates
 * again, then either edits the snippet given at construction or hands a new one to the creation
 * callback. The dialog is accepted only when the store result reports success.
 */
#include "desktop/ui/snippets/SnippetEditorSheet.h"

#include "core/Log.h"
#include "desktop/model/LibraryListActions.h"
#include "desktop/model/ModelContext.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/common/Dialogs.h"
#include "desktop/ui/common/Editing.h"
#include "desktop/ui/common/MessageLabel.h"
#include "desktop/ui/common/Widgets.h"
#include "desktop/ui/snippets/SnippetsUi.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quilo::ui {

namespace {
constexpr int kFieldSpacing = 8;
constexpr int kExpansionHeight = 160;

// Sorts an error to the field that shows it. Anything but an empty expansion lands under the
// trigger, and so would a newly added error value unless it is excluded here.
bool isTriggerError(SnippetValidationError error) { return error != SnippetValidationError::expansionEmpty; }

void showMessage(MessageLabel* label, const char* key, bool isError)
{
    label->setText(uiText(key));
    label->setPalette(QPalette());  // roles derive from the palette: start from the plain one
    setTextColorRole(label, isError ? ColorRole::red : ColorRole::secondary);
}
}  // namespace

SnippetEditorSheet::SnippetEditorSheet(ModelContext& context, std::optional<Snippet> snippet,
                                       QStringList existingTriggers, OnCreate onCreate, QWidget* parent)
    : QDialog(parent), m_context(context), m_snippet(std::move(snippet)),
      m_existingTriggers(std::move(existingTriggers)), m_onCreate(std::move(onCreate))
{
    setObjectName(QStringLiteral("snippetEditor"));
    setFixedSize(kSize);
    const EditorSheetFrame frame = buildEditorSheetFrame(this, m_snippet ? "edit_snippet" : "new_snippet",
                                                         QStringLiteral("snippetEditor"), [this] { save(); });
    m_save = frame.save;

    auto* triggerSection = new QVBoxLayout;
    triggerSection->setSpacing(kFieldSpacing);
    QLabel* triggerLabel = makeSectionLabel("snippet_trigger");
    triggerSection->addWidget(triggerLabel);
    m_trigger = new QLineEdit;
    labelField(triggerLabel, m_trigger);
    m_trigger->setObjectName(QStringLiteral("snippetEditor.trigger"));
    m_trigger->setPlaceholderText(uiText("snippet_trigger_placeholder"));
    m_trigger->setFont(monospacedFont(TextStyle::body, QFont::Normal));
    triggerSection->addWidget(m_trigger);
    m_triggerMessage = makeMessageLabel({}, TextStyle::caption);
    m_triggerMessage->setObjectName(QStringLiteral("snippetEditor.triggerMessage"));
    triggerSection->addWidget(m_triggerMessage);

    auto* expansionSection = new QVBoxLayout;
    expansionSection->setSpacing(kFieldSpacing);
    QLabel* expansionLabel = makeSectionLabel("snippet_expansion");
    expansionSection->addWidget(expansionLabel);
    m_expansion = new QPlainTextEdit;
    labelField(expansionLabel, m_expansion);
    m_expansion->setObjectName(QStringLiteral("snippetEditor.expansion"));
    m_expansion->setPlaceholderText(uiText("snippet_expansion_placeholder"));
    m_expansion->setFont(textFont(TextStyle::body));
    m_expansion->setFixedHeight(kExpansionHeight);
    styleTextArea(m_expansion, ColorRole::controlBackground, 8);
    // Tab moves on to the next control instead of typing a tab character, so the keyboard can
    // leave this multi-line field.
    m_expansion->setTabChangesFocus(true);
    expansionSection->addWidget(m_expansion);
    m_expansionMessage = makeMessageLabel({}, TextStyle::caption);
    m_expansionMessage->setObjectName(QStringLiteral("snippetEditor.expansionMessage"));
    expansionSection->addWidget(m_expansionMessage);

    frame.fields->addLayout(triggerSection);
    frame.fields->addLayout(expansionSection);
    frame.fields->addStretch();

    // The fields are filled before the signals are connected, so loading a snippet does not
    // trigger refresh for each field. The explicit call below then sets the first messages and the
    // button state, which a new, empty sheet needs as well.
    if (m_snippet) {
        m_trigger->setText(m_snippet->trigger);
        m_expansion->setPlainText(m_snippet->expansion);
    }
    connect(m_trigger, &QLineEdit::textChanged, this, &SnippetEditorSheet::refresh);
    connect(m_expansion, &QPlainTextEdit::textChanged, this, &SnippetEditorSheet::refresh);
    refresh();
    m_trigger->setFocus();
}

QString SnippetEditorSheet::trigger() const { return m_trigger->text(); }

QString SnippetEditorSheet::expansion() const { return m_expansion->toPlainText(); }

// Judges the text as it stands in the fields, untrimmed, and yields at most one error. An empty
// optional means the input can be saved.
std::optional<SnippetValidationError> SnippetEditorSheet::validationError() const
{
    return SnippetsService::validate(trigger(), expansion(), m_existingTriggers);
}

// Since there is one error at a time, at most one field shows red and the other falls back to its
// hint. With expansionEmpty, for example, the trigger shows its grey hint, the expansion shows the
// red error and Save is disabled. Fixing that error runs this again, which may bring up the next
// one.
void SnippetEditorSheet::refresh()
{
    const auto error = validationError();
    if (error && isTriggerError(*error))
        showMessage(m_triggerMessage, snippetValidationErrorKey(*error), true);
    else
        showMessage(m_triggerMessage, "snippet_trigger_hint", false);
    // An optional without a value compares unequal to the enumerator, so valid input takes the
    // hint branch.
    if (error == SnippetValidationError::expansionEmpty)
        showMessage(m_expansionMessage, "snippet_error_expansion_empty", true);
    else
        showMessage(m_expansionMessage, "snippet_expansion_hint", false);
    m_save->setEnabled(!error);
}

void SnippetEditorSheet::save()
{
    if (validationError()) return;  // the shortcut as well as the button
    StoreResult<void> saved;
    // The presence of m_snippet decides between editing and creating, just as it chose the sheet's
    // title. With neither a snippet nor a callback, nothing is stored and the default result
    // stands.
    if (m_snippet)
        saved = SnippetActions(m_context).saveEdit(*m_snippet, trigger(), expansion());
    else if (m_onCreate)
        saved = m_onCreate(Snippet::make(trigger(), expansion()));
    if (!saved) {
        // Nothing typed is lost: the sheet stays open with it, and says why.
        const QString subject = m_snippet ? uiTextArg("snippet_edit_failed_detail", {m_snippet->trigger})
                                          : uiTextArg("snippet_add_failed_detail", {trigger()});
        // An edit is named by the trigger held in m_snippet, which the user knows from the list,
        // and a new snippet by the typed one.
        showStoreFailure(this, QStringLiteral("snippetEditor.failure"), "snippet_save_failed", subject, saved.error());
        return;
    }
    // Reached only after a successful result; accepting closes the sheet, and the typed text goes
    // with it if the sheet deletes itself on close.
    accept();
}

}  // namespace quilo::ui
