/*
 * Draws and lays out the pieces that settings pages are put together from: icon tiles, titled
 * cards, padded rows, dividers and rows that open a link. A page stacks rows and dividers in one
 * content widget and gives it to SettingsSection, which sets it on a card below the heading.
 * makeStandardRow() builds the usual row of icon, texts and control around a SettingsRow, while
 * SettingsLinkRow is a button that borrows the same padding.
 */
#include "desktop/ui/settings/SettingsBlocks.h"

#include "core/Log.h"
#include "desktop/ui/common/Icons.h"
#include "desktop/ui/common/TextStyle.h"
#include "desktop/ui/common/Widgets.h"
#include "platform/workspace/UrlOpener.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QVBoxLayout>

namespace quilo::ui {

namespace {
constexpr int kIconTileRadius = 6;
constexpr int kIconGlyphSize = 14;
constexpr int kCardRadius = 10;
constexpr int kSectionSpacing = 8;
constexpr int kHeadingSpacing = 6;
constexpr int kHeadingLeadingPadding = 4;
constexpr int kIndentedDividerInset = 44;

// The rounded card behind a section's rows.
class SettingsCard : public QFrame {
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A 1-pixel pen is centred on its line, so the outline moves in by half a pixel to stay
        // inside the widget: at a width of 100 the line runs from 0.5 to 99.5 and the stroke
        // covers 0 to 100. Without this the outer half would be cut off.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(roleColor(ColorRole::separator, 0.5), 1));
        p.setBrush(roleColor(ColorRole::controlBackground));
        p.drawRoundedRect(r, kCardRadius, kCardRadius);
    }
};
}  // namespace

SettingsIcon::SettingsIcon(QString icon, ColorRole color, QWidget* parent)
    : QWidget(parent), m_icon(std::move(icon)), m_color(color)
{
    setFixedSize(kSize, kSize);
}

void SettingsIcon::set(QString icon, ColorRole color)
{
    m_icon = std::move(icon);
    m_color = color;
    // Only schedules a repaint, so setting the icon several times in a row does not paint each
    // time.
    update();
}

void SettingsIcon::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(tileFill(m_color));
    p.drawRoundedRect(QRectF(rect()), kIconTileRadius, kIconTileRadius);
    // White on the tile whatever the theme.
    QPixmap glyph = shippedIcon(m_icon).pixmap(QSize(kIconGlyphSize, kIconGlyphSize) * devicePixelRatioF());
    // SourceIn keeps the glyph's alpha and replaces its colour, so the shape turns white and the
    // clear pixels stay clear.
    QPainter tint(&glyph);
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(glyph.rect(), Qt::white);
    // The painter has to let go of the pixmap before it is changed and drawn below.
    tint.end();
    glyph.setDevicePixelRatio(devicePixelRatioF());
    const QPoint at((kSize - kIconGlyphSize) / 2, (kSize - kIconGlyphSize) / 2);
    p.drawPixmap(at, glyph);
}

// Puts a heading above a card and hands `content` to the card's layout, which makes the card its
// parent. Without a badge no label is made for one.
SettingsSection::SettingsSection(const QString& title, const std::optional<QString>& badge, QWidget* content,
                                 QWidget* parent)
    : QWidget(parent)
{
    auto* heading = new QHBoxLayout;
    heading->setContentsMargins(kHeadingLeadingPadding, 0, 0, 0);
    heading->setSpacing(kHeadingSpacing);
    // The text itself is upper-cased, so reading the label back gives "PRIVACY" for the title
    // "Privacy".
    m_title = makeLabel(title.toUpper(), TextStyle::caption, ColorRole::secondary);
    QFont font = m_title->font();
    font.setWeight(QFont::Medium);
    m_title->setFont(font);
    heading->addWidget(m_title, 0, Qt::AlignVCenter);
    if (badge) {
        m_badge = makeLabel(badge->toUpper(), TextStyle::caption, ColorRole::indigo);
        m_badge->setFont(systemFont(9, QFont::Bold));
        // HexArgb writes the alpha into the colour's name; the default format would drop it and
        // the badge's background would be solid.
        m_badge->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 7px; padding: 2px 6px; }")
                                   .arg(roleColor(ColorRole::indigo, 0.15).name(QColor::HexArgb)));
        heading->addWidget(m_badge, 0, Qt::AlignVCenter);
    }
    heading->addStretch();

    m_card = new SettingsCard;
    auto* cardLayout = new QVBoxLayout(m_card);
    // No margins: the rows bring their own padding, and an unindented divider can run to the
    // card's edges.
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->setSpacing(0);
    cardLayout->addWidget(content);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kSectionSpacing);
    layout->addLayout(heading);
    layout->addWidget(m_card);
}

// The padding of a row is set here and nowhere in its content. SettingsLinkRow uses the same
// constants, so both kinds line up on a card.
SettingsRow::SettingsRow(QWidget* content, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kHorizontalPadding, kVerticalPadding, kHorizontalPadding, kVerticalPadding);
    layout->setSpacing(0);
    layout->addWidget(content);
}

// The whole row is one button. Its icon, label and arrow let mouse events through, so a click on
// any of them lands on the button. paintEvent() draws no text: the title is seen through the
// label, while setText() and the accessible name serve the button itself.
SettingsLinkRow::SettingsLinkRow(const QString& icon, ColorRole color, const QString& title, QString url,
                                 platform::UrlOpener& opener, QWidget* parent)
    : QAbstractButton(parent), m_url(std::move(url)), m_opener(opener)
{
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the row, but a click does not give it the focus, so clicking does not bring up
    // the ring.
    setFocusPolicy(Qt::TabFocus);
    setText(title);
    setAccessibleName(title);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(SettingsRow::kHorizontalPadding, SettingsRow::kVerticalPadding,
                               SettingsRow::kHorizontalPadding, SettingsRow::kVerticalPadding);
    auto* tile = new SettingsIcon(icon, color);
    tile->setAttribute(Qt::WA_TransparentForMouseEvents);
    QLabel* label = makeLabel(title, TextStyle::body);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* arrow = new Decoration;
    arrow->setPixmap(shippedIcon(QStringLiteral("arrow.up.right"), ColorRole::tertiary).pixmap(10, 10));
    arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(tile);
    layout->addWidget(label);
    layout->addStretch();
    layout->addWidget(arrow);
    connect(this, &QAbstractButton::clicked, this, &SettingsLinkRow::openLink);
}

QSize SettingsLinkRow::sizeHint() const { return layout() ? layout()->sizeHint() : QAbstractButton::sizeHint(); }

void SettingsLinkRow::paintEvent(QPaintEvent*)
{
    // No bezel: a faint fill while pressed; the focus ring while focused (a
    // fill that faint would not tell the keyboard user where the focus is).
    if (!isDown() && !hasFocus()) return;
    QPainter p(this);
    if (isDown()) p.fillRect(rect(), roleColor(ColorRole::primary, 0.05));
    if (hasFocus()) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(focusRingColor(), 2));
        // Inset by half the pen's width of 2, so the ring stays inside the row: at a width of 100
        // the line runs from 1 to 99 and the stroke covers 0 to 100.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
}

void SettingsLinkRow::openLink()
{
    const QUrl url(m_url, QUrl::StrictMode);
    // A bare host name without a scheme parses as a relative URL, and a mail link has no host:
    // both are logged and not opened.
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) {
        log(LogCategory::app).error("SettingsLinkRow: not an absolute address: {}", pub(m_url));
        return;
    }
    if (!m_opener.open(url)) log(LogCategory::app).error("SettingsLinkRow: nothing could open {}", pub(m_url));
}

// Leaves out what is not given: an empty description makes no label, so a search for the
// ".description" name finds nothing, and a null control leaves the texts the whole width.
SettingsRow* makeStandardRow(const QString& objectName, const QString& icon, ColorRole color, const QString& title,
                             const QString& description, QWidget* control)
{
    auto* content = new QWidget;
    auto* layout = new QHBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SettingsIcon(icon, color), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel* titleLabel = makeLabel(title, TextStyle::body);
    titleLabel->setObjectName(objectName + QStringLiteral(".title"));
    texts->addWidget(titleLabel);
    if (!description.isEmpty()) {
        QLabel* detail = makeLabel(description, TextStyle::caption, ColorRole::secondary);
        detail->setObjectName(objectName + QStringLiteral(".description"));
        detail->setWordWrap(true);
        texts->addWidget(detail);
    }
    // The stretch gives the texts all spare width, which keeps the control at the right edge.
    layout->addLayout(texts, 1);
    if (control) layout->addWidget(control, 0, Qt::AlignVCenter);
    auto* row = new SettingsRow(content);
    row->setObjectName(objectName);
    return row;
}

// The line sits in a holder so that the inset can be a plain left margin, 44 when indented and 0
// otherwise. Callers get the holder, and hiding it hides the line too.
QWidget* makeRowDivider(bool indented)
{
    auto* holder = new QWidget;
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(indented ? kIndentedDividerInset : 0, 0, 0, 0);
    layout->addWidget(makeDivider());
    return holder;
}

}  // namespace quilo::ui
