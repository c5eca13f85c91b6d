/*
 * Shows the result of a connection test as a dot and a short text on a tinted capsule. `setResult`
 * is the one way in, used by the constructor as well: it stores the result, then updates the text,
 * the tooltip and what assistive tools are told. The colours of dot and capsule aren't stored but
 * worked out from the result at each paint.
 */
#include "desktop/ui/engines/ConnectionTestPill.h"

#include "desktop/ai/ConnectionTestMessage.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/common/Accessibility.h"
#include "desktop/ui/common/Dialogs.h"
#include "desktop/ui/common/TextStyle.h"
#include "desktop/ui/common/Widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace quilo::ui {

namespace {
constexpr int kMaxLines = 2;
constexpr int kMaxTextWidth = 320;

class Dot : public QWidget {
public:
    // The pill is kept here as a plain pointer and isn't passed on as the parent. The dot becomes
    // its child when it is added to the pill's layout, so the pill outlives it.
    explicit Dot(ConnectionTestPill* pill) : m_pill(pill) { setFixedSize(8, 8); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(roleColor(m_pill->isSuccess() ? ColorRole::green : ColorRole::orange));
        p.drawEllipse(rect());
    }

private:
    ConnectionTestPill* m_pill;
};
}  // namespace

ConnectionTestPill::ConnectionTestPill(const ConnectionTest& result, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("connectionTestPill"));
    m_dot = new Dot(this);
    m_text = makeLabel(QString(), TextStyle::callout);
    m_text->setObjectName(QStringLiteral("connectionTestPill.text"));
    m_text->setMaximumWidth(kMaxTextWidth);
    QFont font = m_text->font();
    font.setWeight(QFont::Medium);
    m_text->setFont(font);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(6);
    layout->addWidget(m_dot, 0, Qt::AlignVCenter);
    layout->addWidget(m_text);
    // The outcome is read out as the pill appears with it.
    announceAsAlert(this);
    // Comes last because it needs the label and its final font, with which the text is measured
    // for cutting.
    setResult(result);
}

void ConnectionTestPill::setResult(const ConnectionTest& result)
{
    // Stored first: `isSuccess`, used further down and in both paint methods, reads it.
    m_result = result;
    const QString message = connectionTestMessage(result);
    m_message = message;
    // Two lines at most: a longer message ends in an ellipsis on the second,
    // and the whole of it is in the tooltip.
    m_text->setText(elideToLines(message, m_text->font(), kMaxTextWidth, kMaxLines));
    // Without a message the label gives up its place and the dot stands alone.
    m_text->setVisible(!message.isEmpty());
    setTextColorRole(m_text, isSuccess() ? ColorRole::green : ColorRole::secondary);
    m_text->setToolTip(plainToolTip(message));
    // What the dot's colour shows, said: the whole message, and whether the test failed.
    setAccessibleName(message);
    setAccessibleDescription(isSuccess() ? QString() : uiText("ai_test_failed"));
    alertChanged(this);
    // The label refreshes itself, but the dot and the background take their colour from the result
    // when painted, so a repaint has to be asked for.
    update();
}

QString ConnectionTestPill::text() const { return m_message; }

void ConnectionTestPill::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(roleColor(isSuccess() ? ColorRole::green : ColorRole::orange, 0.12));
    // Half the height gives round ends, up to a radius of 14. A pill 24 px high gets 12, while a
    // two-line one of 44 px gets 14 instead of 22, which keeps its corners clear of the text.
    const qreal radius = std::min(height(), 28) / 2.0;
    p.drawRoundedRect(QRectF(rect()), radius, radius);
}

}  // namespace quilo::ui
