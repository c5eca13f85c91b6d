/*
 * Draws an orange notice strip with a title, a message and a button that opens the engine sheet.
 * The constructor without an engine context delegates to the full one with the shared context, so
 * there is a single place that builds the layout. The context stays in the banner until the button
 * is pressed, when it is handed to a new sheet. The style chosen at construction is read twice:
 * for the side margins, and at paint time for the shape.
 */
#include "desktop/ui/engines/AINotConfiguredBanner.h"

#include "desktop/ui/common/Accessibility.h"
#include "desktop/ui/common/Icons.h"
#include "desktop/ui/common/Widgets.h"
#include "desktop/ui/engines/AIEngineSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace quilo::ui {

AINotConfiguredBanner::AINotConfiguredBanner(const QString& title, const QString& message, Style style, QWidget* parent)
    : AINotConfiguredBanner(title, message, style, EngineContext::shared(), parent)
{}

AINotConfiguredBanner::AINotConfiguredBanner(const QString& title, const QString& message, Style style,
                                             EngineContext context, QWidget* parent)
    : QFrame(parent), m_style(style), m_context(std::move(context))
{
    setObjectName(QStringLiteral("aiBanner"));
    auto* icon = new Decoration;
    icon->setPixmap(shippedIcon(QStringLiteral("sparkles.slash"), ColorRole::orange).pixmap(14, 14));
    QLabel* titleLabel = makeLabel(title, TextStyle::body);
    titleLabel->setObjectName(QStringLiteral("aiBanner.title"));
    QFont font = titleLabel->font();
    font.setWeight(QFont::Medium);
    titleLabel->setFont(font);
    titleLabel->setWordWrap(true);
    QLabel* messageLabel = makeLabel(message, TextStyle::caption, ColorRole::secondary);
    messageLabel->setObjectName(QStringLiteral("aiBanner.message"));
    messageLabel->setWordWrap(true);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(titleLabel);
    texts->addWidget(messageLabel);
    m_setup =
        makeButton("settings_ai_setup", {}, ButtonStyle::prominent, QStringLiteral("aiBanner.setup"), nullptr, true);
    connect(m_setup, &QPushButton::clicked, this, &AINotConfiguredBanner::showSheet);
    auto* layout = new QHBoxLayout(this);
    // The card is inset by its section already, so its content sits 12 px from the edge, against
    // 16 px in the strip across a page.
    const int horizontal = style == Style::inset ? 12 : 16;
    layout->setContentsMargins(horizontal, 10, horizontal, 10);
    layout->setSpacing(10);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addLayout(texts, 1);
    layout->addSpacing(12);
    layout->addWidget(m_setup, 0, Qt::AlignTop);
    // Takes the width on offer but grows no taller than its content needs, so spare height in a
    // page goes to other widgets.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    // A notice: read out, title and message, as it appears.
    announceAsAlert(this);
}

void AINotConfiguredBanner::showSheet()
{
    // The sheet's parent is the window, not the banner: the page hides the banner once an engine
    // is configured, which can happen while the sheet is open.
    auto* sheet = new AIEngineSheet(m_context, window());
    sheet->open();
}

void AINotConfiguredBanner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(roleColor(ColorRole::orange, 0.10));
    if (m_style == Style::inset) {
        p.drawRoundedRect(QRectF(rect()), 8, 8);
        return;
    }
    p.drawRect(rect());
    // The separator covers the bottom pixel row, inside the banner's own height: at a height of 48
    // it is row 47.
    p.fillRect(QRect(0, height() - 1, width(), 1), roleColor(ColorRole::separator));
}

}  // namespace quilo::ui
