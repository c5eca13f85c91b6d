#include "desktop/ui/snippets/SnippetRow.h"

#include "desktop/ui/snippets/SnippetsUi.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace quilo {

using namespace ui::snippets;

SwitchButton::SwitchButton(QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SwitchButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = track.height() / 2;
    QColor fill = isChecked() ? pal.color(QPalette::Highlight) : pal.color(QPalette::Mid);
    if (!isEnabled()) fill.setAlphaF(0.4f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(track, radius, radius);
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    p.setBrush(pal.color(QPalette::Base));
    p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(pal.color(QPalette::Highlight), 1));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius + 1, radius + 1);
    }
}

SnippetRow::SnippetRow(const Snippet& snippet, QWidget* parent) : QWidget(parent), m_snippet(snippet)
{
    setObjectName(QStringLiteral("snippets.row"));
    m_trigger = plainLabel({}, styledFont(13, QFont::Medium, true));
    m_trigger->setObjectName(QStringLiteral("snippets.row.trigger"));
    m_expansion = plainLabel({}, styledFont(10));
    m_expansion->setObjectName(QStringLiteral("snippets.row.expansion"));
    setTextColor(m_expansion, tertiaryTextColor());
    m_expansion->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_toggle = new SwitchButton;
    m_toggle->setObjectName(QStringLiteral("snippets.row.toggle"));

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(m_trigger);
    texts->addWidget(m_expansion);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(10);
    layout->addLayout(texts, 1);
    layout->addWidget(m_toggle, 0, Qt::AlignVCenter);

    connect(m_toggle, &QAbstractButton::toggled, this, [this](bool on) { Q_EMIT enabledToggled(m_snippet, on); });
    setSnippet(snippet);
}

void SnippetRow::setSnippet(const Snippet& snippet)
{
    m_snippet = snippet;
    m_trigger->setText(snippet.trigger);
    setTextColor(m_trigger, snippet.isEnabled ? QApplication::palette().color(QPalette::WindowText) : secondaryTextColor());
    // One line of the expansion, however many it has.
    QString firstLine = snippet.expansion;
    firstLine.replace(u'\n', u' ');
    m_expansion->setText(firstLine);
    const QSignalBlocker quiet(m_toggle);
    m_toggle->setChecked(snippet.isEnabled);
    m_toggle->update();
}

}  // namespace quilo
