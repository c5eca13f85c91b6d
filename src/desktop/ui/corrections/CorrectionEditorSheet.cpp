/*
 * A fixed-size dialog that edits the name and prompt of a correction, either an existing one or a
 * new one. Whether a correction was passed in decides the title, the initial text, the route a
 * save takes and the wording of a failure. Each edit to either field runs refresh(), which brings
 * the placeholder, the counter and the save button in line with the text. save() applies the same
 * canSave() test, then stores the trimmed values, and the dialog is accepted only once the store
 * reports success.
 */
#include "desktop/ui/corrections/CorrectionEditorSheet.h"

#include "core/Graphemes.h"
#include "core/Log.h"
#include "desktop/model/LibraryListActions.h"
#include "desktop/model/ModelContext.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/common/Dialogs.h"
#include "desktop/ui/common/Editing.h"
#include "desktop/ui/common/Widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quilo::ui {

namespace {
constexpr int kFieldSpacing = 8;
}

// Strips spaces and tabs from both ends; line breaks stay. For " \tab " (five characters) start
// stops at 2 and end at 4, which leaves "ab". In an all-blank text start runs up to end, so the
// second loop does nothing and the result is empty.
QString CorrectionEditorSheet::trimmed(const QString& text)
{
    qsizetype start = 0, end = text.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && blank(text.at(start))) ++start;
    while (end > start && blank(text.at(end - 1))) --end;
    return text.mid(start, end - start);
}

bool CorrectionEditorSheet::canSave(const QString& name, const QString& prompt)
{
    // The length is taken from the untrimmed prompt, as in refresh(), so blanks at the ends count
    // and the button agrees with the counter. A prompt of exactly kMaxPromptLength still passes.
    return !trimmed(name).isEmpty() && !trimmed(prompt).isEmpty() && graphemeCount(prompt) <= kMaxPromptLength;
}

CorrectionEditorSheet::CorrectionEditorSheet(ModelContext& context, std::optional<Correction> correction,
                                             OnCreate onCreate, QWidget* parent)
    : QDialog(parent), m_context(context), m_correction(std::move(correction)), m_onCreate(std::move(onCreate))
{
    setObjectName(QStringLiteral("correctionEditor"));
    setFixedSize(kSize);
    const EditorSheetFrame frame = buildEditorSheetFrame(this, m_correction ? "edit_correction" : "new_correction",
                                                         QStringLiteral("correctionEditor"), [this] { save(); });
    m_save = frame.save;

    auto* nameSection = new QVBoxLayout;
    nameSection->setSpacing(kFieldSpacing);
    QLabel* nameLabel = makeSectionLabel("correction_name");
    nameSection->addWidget(nameLabel);
    m_name = new QLineEdit;
    labelField(nameLabel, m_name);
    m_name->setObjectName(QStringLiteral("correctionEditor.name"));
    m_name->setPlaceholderText(uiText("correction_name_placeholder"));
    nameSection->addWidget(m_name);

    auto* promptSection = new QVBoxLayout;
    promptSection->setSpacing(kFieldSpacing);
    QLabel* promptLabel = makeSectionLabel("correction_prompt");
    promptSection->addWidget(promptLabel);
    m_prompt = new QPlainTextEdit;
    labelField(promptLabel, m_prompt);
    m_prompt->setObjectName(QStringLiteral("correctionEditor.prompt"));
    m_prompt->setFont(textFont(TextStyle::body));
    m_prompt->setFixedHeight(kPromptHeight);
    // Tab moves the focus on instead of typing a tab character, so the keyboard can leave the
    // field.
    m_prompt->setTabChangesFocus(true);
    styleTextArea(m_prompt, ColorRole::controlBackground, 8);
    m_placeholder = makeTextLabel("correction_prompt_placeholder", TextStyle::body, ColorRole::tertiary, m_prompt);
    m_placeholder->setObjectName(QStringLiteral("correctionEditor.promptPlaceholder"));
    // The label lies on top of the field; clicks pass through it, so they still place the cursor.
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_placeholder->move(13, 16);
    promptSection->addWidget(m_prompt);
    auto* counterRow = new QHBoxLayout;
    counterRow->addStretch();
    m_counter = makeLabel({}, TextStyle::caption);
    m_counter->setObjectName(QStringLiteral("correctionEditor.counter"));
    counterRow->addWidget(m_counter);
    promptSection->addLayout(counterRow);

    // The fields made without a parent get one when their layouts join the frame's.
    frame.fields->addLayout(nameSection);
    frame.fields->addLayout(promptSection);
    frame.fields->addStretch();

    if (m_correction) {
        m_name->setText(m_correction->name);
        m_prompt->setPlainText(m_correction->prompt);
    }
    // Connected after the fields are filled, so loading a correction does not trigger refresh()
    // halfway; the one call below sets the initial state in both modes.
    connect(m_name, &QLineEdit::textChanged, this, &CorrectionEditorSheet::refresh);
    connect(m_prompt, &QPlainTextEdit::textChanged, this, &CorrectionEditorSheet::refresh);
    refresh();
    m_name->setFocus();
}

void CorrectionEditorSheet::refresh()
{
    const QString prompt = m_prompt->toPlainText();
    const qsizetype count = graphemeCount(prompt);
    m_placeholder->setVisible(prompt.isEmpty());
    // Typing is never cut off: a longer prompt only turns the counter red.
    m_counter->setText(uiTextArg("correction_prompt_counter", {QString::number(count)}));
    // Clears the label's own palette first, so the role is applied to inherited colours and not on
    // top of the last refresh's.
    m_counter->setPalette(QPalette());
    setTextColorRole(m_counter, count > kMaxPromptLength ? ColorRole::red : ColorRole::secondary);
    m_save->setEnabled(canSave(m_name->text(), prompt));
}

void CorrectionEditorSheet::save()
{
    // Checked again here, so that the rule does not depend on the button's state alone.
    if (!canSave(m_name->text(), m_prompt->toPlainText())) return;
    const QString name = trimmed(m_name->text());
    const QString prompt = trimmed(m_prompt->toPlainText());
    StoreResult<void> saved;
    // An edit hands over the original correction along with the new texts; a new one goes to the
    // callback, which does the storing.
    if (m_correction)
        saved = CorrectionActions(m_context).saveEdit(*m_correction, name, prompt);
    else if (m_onCreate)
        saved = m_onCreate(Correction::make(name, prompt));
    if (!saved) {
        // Nothing typed is lost: the sheet stays open with it, and says why.
        const QString subject = m_correction ? uiTextArg("correction_edit_failed_detail", {m_correction->name})
                                             : uiTextArg("correction_add_failed_detail", {name});
        showStoreFailure(this, QStringLiteral("correctionEditor.failure"), "correction_save_failed", subject,
                         saved.error());
        return;
    }
    accept();
}

}  // namespace quilo::ui
