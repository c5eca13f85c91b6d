/*
 * Lays out and paints the cards, rows, notes and bullets that the setup steps are composed of.
 * Fixed texts are labels made by one helper, while the engine card, the numbered card and the
 * permission row draw their own rounded frame behind them through a shared painter function. The
 * engine card can change after construction: its setters update the labels, the mark or the fade,
 * and clicks go to the caller's callback. The permission row instead drops its trailing widget and
 * asks a factory for a new one. What is selected, disabled or granted is decided by the caller and
 * only shown here.
 */
#include "desktop/ui/setup/SetupCards.h"

#include "desktop/text/Strings.h"
#include "desktop/ui/common/Accessibility.h"
#include "desktop/ui/common/Icons.h"
#include "desktop/ui/common/TextStyle.h"
#include "desktop/ui/common/Widgets.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace quilo::ui {

namespace {
constexpr int kCardPadding = 24;
constexpr int kCardRadius = 16;
constexpr int kEngineTile = 46;
constexpr int kEngineTileRadius = 12;
constexpr int kEngineGlyph = 21;
constexpr int kMarkSize = 19;
// Used by the information row and the warning row alike; in the information row it also fixes
// where the text starts and the least height.
constexpr int kNoteSymbol = 12;
constexpr int kBulletBaselineDrop = 2;

// The font is set after makeLabel(), so the given size and weight replace those of the body style.
// Without a `name` the label keeps an empty object name.
QLabel* makeText(const QString& value, int size, QFont::Weight weight, ColorRole role, bool wrap,
                 const char* name = nullptr)
{
    QLabel* label = makeLabel(value, TextStyle::body, role);
    label->setFont(systemFont(size, weight));
    label->setWordWrap(wrap);
    if (name) label->setObjectName(QString::fromLatin1(name));
    return label;
}

// QPainter centres a stroke on its path, so the rectangle is pulled in by half the stroke width;
// otherwise the outer half would be clipped at the widget's edge. With a stroke of 2 on a widget
// 100 wide, the path runs from 1 to 99 and the stroke covers 0 to 100. `opacity` applies to fill
// and stroke together, on top of the alpha their colours already have.
void paintCard(QWidget* widget, const QColor& fill, const QColor& stroke, qreal strokeWidth, qreal radius,
               qreal opacity = 1.0)
{
    QPainter p(widget);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(opacity);
    const qreal inset = strokeWidth / 2;
    const QRectF r = QRectF(widget->rect()).adjusted(inset, inset, -inset, -inset);
    p.setPen(QPen(stroke, strokeWidth));
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
}

// A tinted square or circle with either a number or an icon in its middle. A number that is not
// empty wins: the glyph name is then not looked up at all, so it may be left empty.
class GlyphTile : public QWidget {
public:
    GlyphTile(QString glyph, int size, int radius, int glyphSize, qreal opacity, bool circle = false,
              QString number = {})
        : m_glyph(std::move(glyph)), m_radius(radius), m_glyphSize(glyphSize), m_opacity(opacity), m_circle(circle),
          m_number(std::move(number))
    {
        setFixedSize(size, size);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // The opacity goes into the brush colour and not into the painter, so the number or icon
        // drawn afterwards keeps its full strength.
        p.setBrush(roleColor(ColorRole::accent, m_opacity));
        if (m_circle)
            p.drawEllipse(QRectF(rect()));
        else
            p.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
        if (!m_number.isEmpty()) {
            p.setPen(inkColor(ColorRole::accent));
            p.setFont(systemFont(m_glyphSize, QFont::Bold));
            p.drawText(rect(), Qt::AlignCenter, m_number);
            return;
        }
        // One offset serves both axes because the widget is square. The division drops the
        // remainder: a glyph of 21 in a tile of 46 starts at 12 and leaves 13 on the far side.
        const int at = (width() - m_glyphSize) / 2;
        shippedIcon(m_glyph, ColorRole::accent).paint(&p, QRect(at, at, m_glyphSize, m_glyphSize));
    }

private:
    QString m_glyph;
    int m_radius, m_glyphSize;
    qreal m_opacity;
    bool m_circle;
    QString m_number;
};
}  // namespace

// MARK: engine card

OnboardingEngineCard::OnboardingEngineCard(const QString& glyph, const QString& name, const QString& badge,
                                           const QColor& badgeTint, const QString& detail, const QString& meta,
                                           bool isSelected, bool isDisabled, int height, std::function<void()> action,
                                           QWidget* parent)
    : ChoiceButton<QAbstractButton>(parent), m_selected(isSelected), m_disabled(isDisabled), m_action(std::move(action))
{
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // The button's own text is not drawn, since paintEvent() paints only the frame; the name the
    // user sees is the label made below.
    setText(name);
    setAccessibleName(name);
    setAccessibleDescription(detail);

    auto* top = new QHBoxLayout;
    auto* tile = new GlyphTile(glyph, kEngineTile, kEngineTileRadius, kEngineGlyph, 0.12);
    tile->setObjectName(QStringLiteral("setup.card.glyph"));
    top->addWidget(tile, 0, Qt::AlignTop);
    top->addStretch();
    m_mark = new Decoration;
    m_mark->setObjectName(QStringLiteral("setup.card.mark"));
    top->addWidget(m_mark, 0, Qt::AlignTop);

    QLabel* badgeLabel = makeLabel(QString(), TextStyle::caption);
    badgeLabel->setObjectName(QStringLiteral("setup.card.badge"));
    QFont badgeFont = systemFont(10, QFont::Bold);
    badgeFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    badgeLabel->setFont(badgeFont);
    m_badge = badgeLabel;
    // setBadge() writes through m_badge, which therefore has to be set first. m_badgeTint is still
    // an invalid colour here, so a valid tint counts as a change and the capsule's style sheet
    // gets written.
    setBadge(badge, badgeTint);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    layout->setSpacing(0);
    layout->addLayout(top);
    layout->addSpacing(16);
    QLabel* nameLabel = makeText(name, 19, QFont::DemiBold, ColorRole::primary, true, "setup.card.name");
    layout->addWidget(nameLabel);
    layout->addSpacing(12);
    layout->addWidget(badgeLabel, 0, Qt::AlignLeft);
    layout->addSpacing(16);
    QLabel* detailLabel = makeText(detail, 14, QFont::Normal, ColorRole::secondary, true, "setup.card.detail");
    m_detail = detailLabel;
    // On a card that cannot be chosen the description says why: it is not faded with the rest.
    keepReadableWhenDisabled(detailLabel);
    layout->addWidget(detailLabel);
    layout->addSpacing(12);
    QLabel* metaLabel = makeText(meta, 13, QFont::Medium, ColorRole::tertiary, true, "setup.card.meta");
    layout->addWidget(metaLabel);
    // Takes up what is left of the fixed height, so the parts stay packed at the top when the
    // texts are short.
    layout->addStretch();
    // The labels and tiles let the mouse through, so a press anywhere on the card reaches the
    // button itself. The loop has to come after the last addWidget(): a part added later would
    // swallow clicks.
    for (QWidget* child : findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);

    // A graphics effect belongs to a single widget, hence one for each part. The widget owns its
    // effect and m_faded only points to it: giving one of these parts another effect deletes the
    // first and leaves a dangling pointer in the list. The description is left out on purpose, as
    // it must stay readable.
    for (QWidget* part : {static_cast<QWidget*>(tile), static_cast<QWidget*>(m_mark), static_cast<QWidget*>(nameLabel),
                          static_cast<QWidget*>(badgeLabel), static_cast<QWidget*>(metaLabel)}) {
        auto* effect = new QGraphicsOpacityEffect(part);
        part->setGraphicsEffect(effect);
        m_faded.push_back(effect);
    }
    // An empty action makes a click do nothing. The click itself does not touch m_selected; the
    // mark moves when the caller answers with setSelected().
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (!m_disabled && m_action) m_action();
    });
    // Both members already hold these values, but the setters do the visible half: the mark's
    // pixmap, the checked state and the fade. They need m_mark and m_faded filled, so they run
    // last.
    setSelected(isSelected);
    setDisabled(isDisabled);
}

// The mark is a pixmap and has to be made again, while fill and outline are chosen at paint time
// and need only the update().
void OnboardingEngineCard::setSelected(bool selected)
{
    m_selected = selected;
    setChoice(selected);
    showMark();
    update();
}

// Use this and not setEnabled() on the card: a plain setEnabled() would block input but leave
// m_disabled, and with it the fade, as they were.
void OnboardingEngineCard::setDisabled(bool disabled)
{
    m_disabled = disabled;
    QAbstractButton::setEnabled(!disabled);
    // The effects fade the child widgets only. The frame is faded by paintEvent() with the same
    // value, which is why a repaint is requested as well.
    for (QGraphicsOpacityEffect* effect : m_faded) effect->setOpacity(drawnOpacity());
    update();
}

void OnboardingEngineCard::setBadge(const QString& badge, const QColor& tint)
{
    // The label holds the upper-case form, so the comparison must use it too: "Fast" compared with
    // the shown "FAST" would look like a change at each call.
    const QString shown = badge.toUpper();
    if (m_badge->text() == shown && m_badgeTint == tint) return;
    m_badge->setText(shown);
    // With the tint unchanged, only the text was new and the style sheet can stay as it is.
    if (m_badgeTint == tint) return;
    m_badgeTint = tint;
    QColor capsule = tint;
    // Scales the tint's own alpha instead of replacing it: an opaque tint gives a capsule of 0.12,
    // a half-transparent one 0.06. The HexArgb form below carries that alpha into the style sheet.
    capsule.setAlphaF(capsule.alphaF() * 0.12f);
    // The text stands out from its tinted capsule on a tinted (chosen) card too.
    m_badge->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: %2; border-radius: 9px; padding: 5px 10px; }")
            .arg(readableInk(tint, 7.0).name(QColor::HexArgb), capsule.name(QColor::HexArgb)));
}

void OnboardingEngineCard::setDetail(const QString& detail)
{
    // Said once, as it changes.
    if (m_detail->text() == detail) return;
    // Label and accessible description hold the same sentence, so they have to change together.
    m_detail->setText(detail);
    setAccessibleDescription(detail);
}

// The one source of the fade, read by setDisabled() for the parts and by paintEvent() for the
// frame, so that both dim by the same amount.
qreal OnboardingEngineCard::drawnOpacity() const { return m_disabled ? kDisabledOpacity : 1.0; }

void OnboardingEngineCard::showMark()
{
    // The empty mark in the secondary colour as it is: fainter, it would no
    // longer show the card as a choice (3:1) on a light or a dark card.
    const QIcon icon = m_selected ? shippedIcon(QStringLiteral("largecircle.fill.circle"), ColorRole::accent)
                                  : shippedIcon(QStringLiteral("circle"), ColorRole::secondary);
    m_mark->setPixmap(icon.pixmap(kMarkSize, kMarkSize));
    // Leaves the state readable on the mark itself, since a pixmap does not tell which icon it was
    // made from.
    m_mark->setProperty("selected", m_selected);
}

// The base class is not called, so no native button appears behind the card. Focus is tested first
// and hides the selected outline, but the fill still tells a chosen card from the others. The ring
// is drawn at full opacity; the other two outlines fade with the card, for instance from 0.08 to
// 0.036 when it is disabled.
void OnboardingEngineCard::paintEvent(QPaintEvent*)
{
    const QColor fill = m_selected ? roleColor(ColorRole::accent, 0.07) : roleColor(ColorRole::primary, 0.04);
    // Where the keyboard is: the focus ring in place of the outline.
    if (hasFocus())
        paintCard(this, fill, focusRingColor(), 2, kCardRadius);
    else if (m_selected)
        paintCard(this, fill, inkColor(ColorRole::accent), 1.5, kCardRadius, drawnOpacity());
    else
        paintCard(this, fill, roleColor(ColorRole::primary, 0.08), 1, kCardRadius, drawnOpacity());
}

// MARK: numbered card

OnboardingNumberedCard::OnboardingNumberedCard(int number, const QString& title, const QString& detail, QWidget* parent)
    : QFrame(parent)
{
    // The card does not grow with its texts. Of the 190 pixels, padding takes 48, the circle 44
    // and the two gaps 36, which leaves 62 for title and detail together.
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    layout->setSpacing(0);
    // As a circle the tile ignores its corner radius, hence the 0, and because there is a number
    // the empty glyph is not used. The 18 is then the size of the number's font.
    auto* circle = new GlyphTile({}, 44, 0, 18, 0.10, true, QString::number(number));
    circle->setObjectName(QStringLiteral("setup.numbered.number"));
    layout->addWidget(circle);
    layout->addSpacing(26);
    layout->addWidget(makeText(title, 18, QFont::DemiBold, ColorRole::primary, true, "setup.numbered.title"));
    layout->addSpacing(10);
    layout->addWidget(makeText(detail, 14, QFont::Normal, ColorRole::secondary, true, "setup.numbered.detail"));
    layout->addStretch();
}

void OnboardingNumberedCard::paintEvent(QPaintEvent*)
{
    paintCard(this, roleColor(ColorRole::controlBackground), roleColor(ColorRole::primary, 0.08), 1, kCardRadius);
}

// MARK: permission row

OnboardingPermissionRow::OnboardingPermissionRow(const QString& title, const QString& subtitle,
                                                 std::function<QWidget*()> trailing, QWidget* parent)
    : QFrame(parent), m_trailing(std::move(trailing))
{
    // 78 px high, and taller only when the subtitle needs more lines to be
    // read whole (advice such as the no-microphone one is long).
    setMinimumHeight(kHeight);
    // With the Minimum policy the layout may not squeeze the row below its size hint, so a wrapped
    // subtitle is not cut off.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(22, 10, 22, 10);
    layout->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(makeText(title, 16, QFont::DemiBold, ColorRole::primary, false, "setup.permission.title"));
    texts->addWidget(makeText(subtitle, 13, QFont::Normal, ColorRole::secondary, true, "setup.permission.subtitle"));
    layout->addLayout(texts, 1);
    // Comes last because refresh() works on the layout made above and appends the trailing widget
    // after the texts.
    refresh();
}

void OnboardingPermissionRow::refresh()
{
    // The cast is unchecked and relies on the constructor having installed a QHBoxLayout; change
    // both together.
    auto* layout = static_cast<QHBoxLayout*>(this->layout());
    if (m_trailingView) {
        layout->removeWidget(m_trailingView);
        // Deletion waits for the event loop, because refresh() may be running from a click on the
        // very button being replaced, and that object must outlive its own signal.
        m_trailingView->deleteLater();
        // Cleared at once, so trailingView() does not hand out a widget that is about to be
        // deleted when the factory is empty or returns null.
        m_trailingView = nullptr;
    }
    if (m_trailing) m_trailingView = m_trailing();
    // Adding it to the layout makes the row its parent and so its owner. Without a trailing widget
    // the texts take the whole width.
    if (m_trailingView) layout->addWidget(m_trailingView, 0, Qt::AlignVCenter);
}

void OnboardingPermissionRow::paintEvent(QPaintEvent*)
{
    paintCard(this, roleColor(ColorRole::primary, 0.05), roleColor(ColorRole::primary, 0.07), 1, 14);
}

// MARK: notes

OnboardingInfoRow::OnboardingInfoRow(const QString& message, QWidget* parent) : QWidget(parent), m_message(message)
{
    // One element for assistive technology: it is drawn, not made of labels.
    setAccessibleName(message);
    // Set on the widget and not just on the painter: measuring through fontMetrics() and drawing
    // in paintEvent() then use the same font.
    setFont(systemFont(12));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

// Symbol and gap take 18 pixels, so at a width of 200 the text wraps within 182. The lower bound
// of 1 keeps the width positive in a row of 18 or less, and the height of 100000 merely leaves
// room for the lines. Measuring and drawing have to use the same flags, or the height would not
// fit the wrapped text.
QRect OnboardingInfoRow::textRect(int width) const
{
    const int left = kNoteSymbol + 6;
    const QRect bounds = fontMetrics().boundingRect(QRect(0, 0, std::max(1, width - left), 100000),
                                                    Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, m_message);
    return {left, 0, std::max(1, width - left), bounds.height()};
}

// An empty message still leaves room for the symbol.
int OnboardingInfoRow::heightForWidth(int width) const { return std::max(kNoteSymbol, textRect(width).height()); }

QSize OnboardingInfoRow::sizeHint() const
{
    // The preferred width holds the message on one line, but is at least 200: a text of 150 asks
    // for 200, one of 400 for 418.
    const int width = std::max(200, fontMetrics().horizontalAdvance(m_message) + kNoteSymbol + 6);
    return {width, heightForWidth(width)};
}

void OnboardingInfoRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int symbolTop = (fontMetrics().height() - kNoteSymbol) / 2;
    shippedIcon(QStringLiteral("info.circle.fill"), ColorRole::accent)
        .paint(&p, QRect(0, std::max(0, symbolTop), kNoteSymbol, kNoteSymbol));
    p.setPen(roleColor(ColorRole::secondary, palette()));
    p.drawText(textRect(width()), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, m_message);
}

OnboardingWarningRow::OnboardingWarningRow(const QString& message, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* symbol = new QLabel;
    symbol->setObjectName(QStringLiteral("setup.warning.symbol"));
    symbol->setPixmap(shippedIcon(QStringLiteral("exclamationmark.triangle.fill"), ColorRole::orange)
                          .pixmap(kNoteSymbol, kNoteSymbol));
    symbol->setAccessibleName(uiText("setup_warning"));
    QLabel* label = makeText(message, 12, QFont::Normal, ColorRole::secondary, true, "setup.warning.message");
    // Aligned to the top, the symbol stays beside the first line when the message wraps.
    layout->addWidget(symbol, 0, Qt::AlignTop);
    layout->addWidget(label, 1);
    // A warning that comes in answer to the user (a download that failed) is read out as it appears.
    announceAsAlert(this);
    setAccessibleName(message);
    setAccessibleDescription(uiText("setup_warning"));
}

OnboardingHardwareChip::OnboardingHardwareChip(const QString& chipText, QWidget* parent) : QLabel(parent)
{
    // Plain text shows characters such as < as they are instead of reading them as markup.
    setTextFormat(Qt::PlainText);
    setText(chipText);
    setFont(systemFont(12, QFont::DemiBold));
    setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 14px; padding: 7px 14px; }")
                      .arg(roleColor(ColorRole::secondary).name(QColor::HexArgb),
                           roleColor(ColorRole::primary, 0.05).name(QColor::HexArgb)));
}

// MARK: bullet

namespace {
// The circle fills the widget, so the widget's width is the dot's diameter; dotDiameter() depends
// on that.
class BulletDot : public QWidget {
public:
    BulletDot(int diameter, qreal opacity) : m_opacity(opacity) { setFixedSize(diameter, diameter); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // A translucent dot is as faint as it can be and still show on the window.
        p.setBrush(m_opacity < 1.0 ? faintInk(ColorRole::accent, m_opacity, palette().color(QPalette::Window))
                                   : inkColor(ColorRole::accent));
        p.drawEllipse(QRectF(rect()));
    }

private:
    qreal m_opacity;
};
}  // namespace

OnboardingBullet::OnboardingBullet(const QString& bulletText, bool isEmphasised, QWidget* parent) : QWidget(parent)
{
    const int diameter = isEmphasised ? 16 : 8;
    auto* dot = new BulletDot(diameter, isEmphasised ? 0.35 : 1.0);
    dot->setObjectName(QStringLiteral("setup.bullet.dot"));
    QLabel* label = makeText(bulletText, isEmphasised ? 14 : 15, QFont::Normal,
                             isEmphasised ? ColorRole::secondary : ColorRole::primary, true, "setup.bullet.text");
    // The dot's lower edge sits 2 below the first line's baseline.
    const int baseline = label->contentsMargins().top() + QFontMetrics(label->font()).ascent();
    // Can be negative. With no margins and an ascent of 14, a plain dot of 8 gets 14 + 2 - 8 = 8
    // and moves down by 8. With an ascent of 13, an emphasised dot of 16 gets -1: the dot stays at
    // 0 and the text moves down by 1.
    const int dotTop = baseline + kBulletBaselineDrop - diameter;
    // The offsets are counted from the top of the label, so its text must start there; centred
    // vertically, the first line would shift whenever the label is given extra height.
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Whichever of the two starts higher gets the other's offset.
    auto* dotColumn = new QVBoxLayout;
    dotColumn->setContentsMargins(0, std::max(0, dotTop), 0, 0);
    dotColumn->addWidget(dot);
    // Holds the dot at the first line when the text wraps over several.
    dotColumn->addStretch();
    auto* textColumn = new QVBoxLayout;
    textColumn->setContentsMargins(0, std::max(0, -dotTop), 0, 0);
    textColumn->addWidget(label);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addLayout(dotColumn);
    layout->addLayout(textColumn, 1);
}

int OnboardingBullet::dotDiameter() const
{
    // Found by the object name given in the constructor; renaming it there alone would make this
    // return 0.
    auto* dot = findChild<QWidget*>(QStringLiteral("setup.bullet.dot"));
    return dot ? dot->width() : 0;
}

}  // namespace quilo::ui
