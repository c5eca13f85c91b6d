/*
 * Lays out one list row from a snippet: two stacked labels that take the spare width, and a switch
 * at the end. The row stores nothing in the library; a flip is announced through enabledToggled,
 * and setSnippet brings the row up to date silently.
 */
#include "desktop/ui/snippets/SnippetRow.h"

#include "desktop/ui/common/ListDetail.h"
#include "desktop/ui/common/TextStyle.h"
#include "desktop/ui/common/Widgets.h"
#include "desktop/ui/snippets/SnippetsUi.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace quilo::ui {

SnippetRow::SnippetRow(const Snippet& snippet, QWidget* parent) : QWidget(parent), m_snippet(snippet)
{
    setObjectName(QStringLiteral("snippets.row"));
    m_trigger = makeElidedLabel({}, TextStyle::body);
    m_trigger->setFont(monospacedFont(TextStyle::body, QFont::Medium));
    m_trigger->setObjectName(QStringLiteral("snippets.row.trigger"));
    m_expansion = makeElidedLabel({}, TextStyle::caption, ColorRole::tertiary);
    m_expansion->setObjectName(QStringLiteral("snippets.row.expansion"));
    // The label's own text width is ignored, so a long expansion is cut to the row instead of
    // widening it.
    m_expansion->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_toggle = new SwitchButton;
    m_toggle->setObjectName(QStringLiteral("snippets.row.toggle"));

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(m_trigger);
    texts->addWidget(m_expansion);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(10);
    layout->addLayout(texts, 1);
    layout->addWidget(m_toggle, 0, Qt::AlignVCenter);

    markListRow(this, m_trigger, m_expansion, m_toggle);

    // m_snippet is not changed by the flip, so its isEnabled still holds the earlier value; the
    // new state is the second argument.
    connect(m_toggle, &QAbstractButton::toggled, this, [this](bool on) { Q_EMIT enabledToggled(m_snippet, on); });
    setSnippet(snippet);
}

void SnippetRow::setSnippet(const Snippet& snippet)
{
    m_snippet = snippet;
    m_trigger->setText(snippet.trigger);
    // One line of the expansion, however many it has.
    QString firstLine = snippet.expansion;
    // All lines are joined rather than cut after the first: "Hi\nBob" is shown as "Hi Bob".
    firstLine.replace(u'\n', u' ');
    m_expansion->setText(firstLine);
    // setChecked emits toggled when the state changes, which would announce a stored value as a
    // user's flip. The block lasts until the function returns.
    const QSignalBlocker quiet(m_toggle);
    m_toggle->setChecked(snippet.isEnabled);
    m_toggle->update();
    // Unselected; a list that shows the row selected paints it again.
    paintListRow(this, false);
}

}  // namespace quilo::ui
