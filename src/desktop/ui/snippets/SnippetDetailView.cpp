#include "desktop/ui/snippets/SnippetDetailView.h"

#include "desktop/model/ModelContext.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/common/Dialogs.h"
#include "desktop/ui/common/Widgets.h"
#include "desktop/ui/snippets/SnippetEditorSheet.h"
#include "desktop/ui/snippets/SnippetsUi.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quilo::ui {

namespace {
constexpr int kPadding = 16;

QString dateText(const QDateTime& when) { return QLocale().toString(when.toLocalTime().date(), QLocale::LongFormat); }

QWidget* dateBlock(const char* key, QLabel*& value)
{
    auto* block = new QWidget;
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(makeTextLabel(key, TextStyle::caption, ColorRole::secondary));
    value = makeLabel({}, TextStyle::caption);
    layout->addWidget(value);
    return block;
}
}  // namespace

SnippetDetailView::SnippetDetailView(ModelContext& context, const Snippet& snippet, std::function<void()> onDelete,
                                     QWidget* parent)
    : QWidget(parent), m_context(context), m_snippet(snippet), m_onDelete(std::move(onDelete))
{
    setObjectName(QStringLiteral("snippets.detail"));

    auto* header = new QHBoxLayout;
    m_trigger = makeLabel({}, TextStyle::headline);
    m_trigger->setFont(monospacedFont(TextStyle::headline, QFont::DemiBold));
    m_trigger->setObjectName(QStringLiteral("snippets.detail.trigger"));
    m_trigger->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* edit = makeButton("edit", QStringLiteral("pencil"), ButtonStyle::bordered, QStringLiteral("snippets.detail.edit"));
    auto* remove =
        makeButton("delete", QStringLiteral("trash"), ButtonStyle::destructive, QStringLiteral("snippets.detail.delete"));
    connect(edit, &QPushButton::clicked, this, &SnippetDetailView::openEditor);
    connect(remove, &QPushButton::clicked, this, &SnippetDetailView::confirmDelete);
    header->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    header->setSpacing(8);
    header->addWidget(m_trigger, 1);
    header->addWidget(edit);
    header->addWidget(remove);

    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    contentLayout->setSpacing(16);

    auto* expansionBlock = new QVBoxLayout;
    expansionBlock->setSpacing(8);
    QLabel* expansionLabel = makeTextLabel("snippet_expansion", TextStyle::subheadline, ColorRole::secondary);
    QFont labelFont = expansionLabel->font();
    labelFont.setWeight(QFont::Medium);
    expansionLabel->setFont(labelFont);
    m_expansion = new DataTextView({}, true);
    m_expansion->setObjectName(QStringLiteral("snippets.detail.expansion"));
    m_expansion->setStyleSheet(QStringLiteral("QTextEdit { background: %1; border-radius: 8px; padding: 8px; }")
                                   .arg(roleColor(ColorRole::primary, 0.05).name(QColor::HexArgb)));
    expansionBlock->addWidget(expansionLabel);
    expansionBlock->addWidget(m_expansion);
    contentLayout->addLayout(expansionBlock);

    contentLayout->addWidget(dateBlock("created", m_created));
    m_updatedBlock = dateBlock("updated", m_updated);
    m_updatedBlock->setObjectName(QStringLiteral("snippets.detail.updated"));
    contentLayout->addWidget(m_updatedBlock);
    contentLayout->addStretch();

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(header);
    layout->addWidget(makeDivider());
    layout->addWidget(scroll, 1);
    setSnippet(snippet);
}

void SnippetDetailView::setSnippet(const Snippet& snippet)
{
    m_snippet = snippet;
    m_trigger->setText(snippet.trigger);
    if (m_expansion->text() != snippet.expansion) m_expansion->setPlainText(snippet.expansion);
    m_created->setText(dateText(snippet.createdAt));
    m_updated->setText(dateText(snippet.updatedAt));
    m_updatedBlock->setVisible(snippet.updatedAt != snippet.createdAt);
}

SnippetEditorSheet* SnippetDetailView::openEditor()
{
    // Every other snippet's trigger, switched-off ones included.
    QStringList others;
    if (auto all = m_context.fetch<Snippet>())
        for (const Snippet& s : *all)
            if (s.id != m_snippet.id) others.append(s.trigger);
    auto* sheet = new SnippetEditorSheet(m_context, m_snippet, others, [](const Snippet&) {}, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

QMessageBox* SnippetDetailView::confirmDelete()
{
    // The trigger goes into the message as data, after the lookup.
    QMessageBox* box = confirmDestructive(this, QStringLiteral("snippets.deleteConfirmation"),
                                          {"delete_snippet", "delete_snippet_confirmation"}, m_onDelete);
    box->setInformativeText(uiTextArg("delete_snippet_confirmation", {m_snippet.trigger}));
    return box;
}

}  // namespace quilo::ui
