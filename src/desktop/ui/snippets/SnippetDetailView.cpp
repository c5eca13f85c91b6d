#include "desktop/ui/snippets/SnippetDetailView.h"

#include "desktop/model/ModelContext.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/snippets/SnippetEditorSheet.h"
#include "desktop/ui/snippets/SnippetsUi.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quilo {

using namespace ui::snippets;

namespace {
QString dateText(const QDateTime& when) { return QLocale().toString(when.toLocalTime().date(), QLocale::LongFormat); }

QWidget* dateBlock(const char* key, QLabel*& value)
{
    auto* block = new QWidget;
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* label = plainLabel(uiText(key), styledFont(10));
    setTextColor(label, secondaryTextColor());
    value = plainLabel({}, styledFont(10));
    layout->addWidget(label);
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
    m_trigger = plainLabel({}, styledFont(13, QFont::DemiBold, true));
    m_trigger->setObjectName(QStringLiteral("snippets.detail.trigger"));
    m_trigger->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* edit = textButton("edit", QStringLiteral("snippets.detail.edit"), QStringLiteral("pencil"));
    auto* remove = textButton("delete", QStringLiteral("snippets.detail.delete"), QStringLiteral("trash"));
    setTextColor(remove, QColor(Qt::red));
    connect(edit, &QPushButton::clicked, this, &SnippetDetailView::openEditor);
    connect(remove, &QPushButton::clicked, this, &SnippetDetailView::confirmDelete);
    header->setContentsMargins(16, 16, 16, 16);
    header->addWidget(m_trigger, 1);
    header->addSpacing(8);
    header->addWidget(edit);
    header->addSpacing(8);
    header->addWidget(remove);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet(QStringLiteral("color: palette(mid);"));

    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(16, 16, 16, 16);
    contentLayout->setSpacing(16);

    auto* expansionBlock = new QVBoxLayout;
    expansionBlock->setSpacing(8);
    auto* expansionLabel = plainLabel(uiText("snippet_expansion"), styledFont(11, QFont::Medium));
    setTextColor(expansionLabel, secondaryTextColor());
    m_expansion = plainLabel({}, styledFont(13));
    m_expansion->setObjectName(QStringLiteral("snippets.detail.expansion"));
    m_expansion->setWordWrap(true);
    m_expansion->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_expansion->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    m_expansion->setMargin(12);
    QColor tint = QApplication::palette().color(QPalette::WindowText);
    tint.setAlphaF(0.05f);
    m_expansion->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 8px; }").arg(tint.name(QColor::HexArgb)));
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
    layout->addWidget(divider);
    layout->addWidget(scroll, 1);
    setSnippet(snippet);
}

void SnippetDetailView::setSnippet(const Snippet& snippet)
{
    m_snippet = snippet;
    m_trigger->setText(snippet.trigger);
    m_expansion->setText(snippet.expansion);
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
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("snippets.deleteConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(uiText("delete_snippet"));
    box->setText(uiText("delete_snippet"));
    box->setInformativeText(uiTextArg("delete_snippet_confirmation", {m_snippet.trigger}));
    QPushButton* cancel = box->addButton(uiText("cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("snippets.deleteConfirmation.cancel"));
    QPushButton* confirm = box->addButton(uiText("delete"), QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("snippets.deleteConfirmation.delete"));
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::buttonClicked, this, [this, confirm](QAbstractButton* button) {
        // After the box has closed, from the event loop: deleting may remove this view.
        if (button == confirm)
            QMetaObject::invokeMethod(this, [this] { if (m_onDelete) m_onDelete(); }, Qt::QueuedConnection);
    });
    box->open();
    return box;
}

}  // namespace quilo
