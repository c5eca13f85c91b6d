/*
 * Builds what surrounds a setup step: the heading, the row of buttons, the progress bar, the tabs
 * and the small labels. The footer sends clicks on the primary button and both Enter keys through
 * one method, which tests the button before it calls back. The progress bar keeps the target step
 * apart from the position being shown and paints from the latter, so a change of step glides. The
 * tab bar does not rely on its buttons for the choice: a click calls select(), and refresh() then
 * restyles the tabs by what isSelected() answers.
 */
#include "desktop/ui/setup/SetupHeaderFooter.h"

#include "desktop/text/Strings.h"
#include "desktop/ui/common/Icons.h"
#include "desktop/ui/common/TextStyle.h"
#include "desktop/ui/common/Widgets.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace quilo::ui {

namespace {
constexpr int kHeaderSpacing = 24;
constexpr int kIconTile = 72;
constexpr int kIconTileRadius = 18;
constexpr int kIconGlyph = 28;
constexpr int kHeaderTextSpacing = 9;
constexpr int kHeaderTextTopWithIcon = 8;
constexpr int kTitleSizeWithIcon = 24;
constexpr int kTitleSizeAlone = 26;
constexpr int kSubtitleSize = 15;
constexpr int kFooterSpacing = 12;
constexpr int kSmallLabelSize = 11;
constexpr qreal kSmallLabelTracking = 0.4;
constexpr int kFootnoteSize = 12;

class IconTile : public QWidget {
public:
    explicit IconTile(QString symbol) : m_symbol(std::move(symbol)) { setFixedSize(kIconTile, kIconTile); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(roleColor(ColorRole::accent, 0.10));
        p.drawRoundedRect(QRectF(rect()), kIconTileRadius, kIconTileRadius);
        // Leaves (72 - 28) / 2 = 22 pixels on all four sides of the glyph.
        const QRect glyph((kIconTile - kIconGlyph) / 2, (kIconTile - kIconGlyph) / 2, kIconGlyph, kIconGlyph);
        shippedIcon(m_symbol, ColorRole::accent).paint(&p, glyph);
    }

private:
    QString m_symbol;
};

// The common look of section and field labels. Upper case is not part of it: both callers convert
// the text themselves.
void styleSmallLabel(QLabel* label)
{
    QFont font = systemFont(kSmallLabelSize, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, kSmallLabelTracking);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    setTextColorRole(label, ColorRole::secondary);
}
}  // namespace

OnboardingHeader::OnboardingHeader(std::optional<QString> symbol, const QString& titleKey, const QString& subtitleKey,
                                   QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kHeaderSpacing);
    // Without a symbol there is no tile, and the texts adapt: the title grows from 24 to 26 and
    // the 8 pixels above it, which set it beside the tile, fall away.
    if (symbol) {
        auto* tile = new IconTile(*symbol);
        tile->setObjectName(QStringLiteral("setup.header.icon"));
        layout->addWidget(tile, 0, Qt::AlignTop);
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(kHeaderTextSpacing);
    texts->setContentsMargins(0, symbol ? kHeaderTextTopWithIcon : 0, 0, 0);
    QLabel* title = makeLabel(uiText(titleKey));
    title->setObjectName(QStringLiteral("setup.header.title"));
    title->setFont(systemFont(symbol ? kTitleSizeWithIcon : kTitleSizeAlone, QFont::Bold));
    title->setWordWrap(true);
    QLabel* subtitle = makeLabel(uiText(subtitleKey), TextStyle::body, ColorRole::secondary);
    subtitle->setObjectName(QStringLiteral("setup.header.subtitle"));
    subtitle->setFont(systemFont(kSubtitleSize));
    subtitle->setWordWrap(true);
    texts->addWidget(title);
    texts->addWidget(subtitle);
    layout->addLayout(texts, 1);
    // Keeps the texts together at the top when the header is given more height than they need.
    layout->setAlignment(texts, Qt::AlignTop);
}

OnboardingFooter::OnboardingFooter(Action onBack, const QString& primaryTitleKey, std::optional<QString> primarySymbol,
                                   bool isPrimaryDisabled, Action onPrimary, std::optional<QString> skipTitleKey,
                                   Action onSkip, QWidget* parent)
    : QWidget(parent), m_onPrimary(std::move(onPrimary))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kFooterSpacing);
    // The leading stretch pushes the buttons to the right end, in the order skip, back, primary.
    layout->addStretch();
    // Needs both title and callback; with just one of them no button is made.
    if (skipTitleKey && onSkip) {
        auto* skip = new QPushButton(uiText(*skipTitleKey));
        skip->setObjectName(QStringLiteral("setup.footer.skip"));
        // The style sheet below reserves a transparent border of 2 pixels, so gaining focus only
        // colours it and does not shift the text.
        skip->setFlat(true);
        skip->setCursor(Qt::PointingHandCursor);
        setTextColorRole(skip, ColorRole::accent);
        // Flat, but outlined while it has the keyboard focus.
        skip->setStyleSheet(QStringLiteral("QPushButton { border: 2px solid transparent; border-radius: 6px; padding: "
                                           "4px 10px; background: transparent; }"
                                           "QPushButton:focus { border-color: %1; }")
                                .arg(focusRingColor().name(QColor::HexArgb)));
        // The lambda holds its own copy of the callback, as the constructor's parameter is gone by
        // the time of a click.
        connect(skip, &QPushButton::clicked, this, [onSkip] { onSkip(); });
        layout->addWidget(skip);
    }
    // Stays null when there is no way back, which the height matching further down tests.
    QPushButton* back = nullptr;
    if (onBack) {
        back = new QPushButton(uiText("onboarding_back"));
        back->setObjectName(QStringLiteral("setup.footer.back"));
        back->setFont(textFont(TextStyle::body));
        connect(back, &QPushButton::clicked, this, [onBack] { onBack(); });
        layout->addWidget(back);
    }
    m_primary = makeButton("", {}, ButtonStyle::prominent, QStringLiteral("setup.footer.primary"));
    m_primary->setText(uiText(primaryTitleKey));
    if (primarySymbol) {
        // The symbol follows the title.
        m_primary->setLayoutDirection(Qt::RightToLeft);
        m_primary->setIcon(shippedIcon(*primarySymbol, ColorRole::windowBackground));
        m_primary->setIconSize(QSize(10, 10));
    }
    m_primary->setDisabled(isPrimaryDisabled);
    // Connected to the same method as the shortcuts below, so that pointer and keyboard obey the
    // same conditions.
    connect(m_primary, &QPushButton::clicked, this, &OnboardingFooter::triggerPrimary);
    layout->addWidget(m_primary);
    if (back) {
        // Both buttons have the large control size: one height.
        giveOneHeight({back, m_primary});
    }
    // Return and the keypad's Enter are different key codes, so both are needed.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        // Works wherever the focus is in the window, not just inside the footer. Two footers
        // active in one window would make the key ambiguous, and Qt then does not emit
        // activated().
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &OnboardingFooter::triggerPrimary);
    }
}

void OnboardingFooter::setPrimaryDisabled(bool disabled) { m_primary->setDisabled(disabled); }

void OnboardingFooter::triggerPrimary()
{
    // The shortcuts belong to the footer and stay active while the button is disabled, so the
    // state has to be tested here. isVisibleTo() fails if the button or a parent below the window
    // is hidden, but does not require the window itself to be on screen.
    if (!m_primary->isEnabled() || !m_primary->isVisibleTo(window())) return;
    if (m_onPrimary) m_onPrimary();
}

// MARK: progress

OnboardingProgressBar::OnboardingProgressBar(int total, int current, qreal dot, qreal currentDot, qreal trackHeight,
                                             QWidget* parent)
    : QWidget(parent), m_total(total), m_current(current), m_dot(dot), m_currentDot(currentDot),
      m_trackHeight(trackHeight), m_shown(current)
{
    // Rounded up so that the largest dot is not clipped: a diameter of 14.5 gives a height of 15.
    setFixedHeight(int(std::ceil(currentDot)));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_animation.setDuration(kAnimationMs);
    m_animation.setEasingCurve(QEasingCurve::OutCubic);
    // Only the animation moves m_shown after construction; it starts out equal to the current
    // step, so the first paint does not glide.
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_shown = value.toReal();
        update();
    });
}

QSize OnboardingProgressBar::sizeHint() const { return {200, int(std::ceil(m_currentDot))}; }

// Starts from the position on screen, not from the old step. If a move from 2 to 3 is interrupted
// at 2.6 to return to 2, the bar runs back from 2.6 without a jump.
void OnboardingProgressBar::setCurrent(int current)
{
    if (current == m_current) return;
    m_animation.stop();
    m_animation.setStartValue(m_shown);
    // Converted because QVariantAnimation needs start and end values of the same type, and m_shown
    // is a real number.
    m_animation.setEndValue(qreal(current));
    // The target counts as current at once: fillLength() already answers for the new step while
    // paintEvent() is still on its way there.
    m_current = current;
    m_animation.start();
}

// The first and last centres sit one radius in from the ends, so the enlarged dot fits there as
// well. With a width of 200, a current dot of 20 and 5 steps this gives (190 - 10) / 4 = 45. Fewer
// than two steps return 0, which avoids dividing by zero, and a bar narrower than the dot also
// ends at 0 instead of below it.
qreal OnboardingProgressBar::dotSpacing(qreal width) const
{
    const qreal r = m_currentDot / 2;
    if (m_total < 2) return 0;
    return (std::max(width - r, r) - r) / (m_total - 1);
}

// Positions count from 1. With the numbers above, position 3 lies at 10 + 2 * 45 = 100, the middle
// of the bar.
qreal OnboardingProgressBar::dotCentre(int position, qreal width) const
{
    return m_currentDot / 2 + dotSpacing(width) * (position - 1);
}

// Reaches to the centre of the current dot; steps 0 and 1 both end at the first one.
qreal OnboardingProgressBar::fillLength(qreal width) const
{
    return m_currentDot / 2 + dotSpacing(width) * std::max(m_current - 1, 0);
}

void OnboardingProgressBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = width();
    const qreal r = m_currentDot / 2;
    const qreal s = dotSpacing(w);
    const qreal axis = height() / 2.0;
    const QColor window = roleColor(ColorRole::windowBackground);
    p.setPen(Qt::NoPen);
    p.setBrush(roleColor(ColorRole::primary, 0.08));
    p.drawRoundedRect(QRectF(0, axis - m_trackHeight / 2, w, m_trackHeight), m_trackHeight / 2, m_trackHeight / 2);
    // The same length as in fillLength(), but for the animated position. It is at least as long as
    // the track is high, so that both rounded ends have room.
    const qreal fill = std::max(r + s * std::max(m_shown - 1, 0.0), m_trackHeight);
    // The fill and the dots reached are marks on the window: the accent as ink.
    const QColor reached = inkColor(ColorRole::accent);
    p.setBrush(reached);
    p.drawRoundedRect(QRectF(0, axis - m_trackHeight / 2, fill, m_trackHeight), m_trackHeight / 2, m_trackHeight / 2);
    for (int i = 1; i <= dotCount(); ++i) {
        // How much dot i is the current one while the animation runs (1 at rest on it).
        const qreal nearness = std::clamp(1.0 - std::abs(m_shown - i), 0.0, 1.0);
        // At 2.5, dots 2 and 3 both have a nearness of 0.5 and are halfway between the two sizes:
        // one shrinks as the other grows.
        const qreal d = m_dot + (m_currentDot - m_dot) * nearness;
        const QRectF disc(r + s * (i - 1) - d / 2, axis - d / 2, d, d);
        // A disc in the window's colour goes first. Dots not yet reached are translucent, and the
        // track would otherwise show through them.
        p.setBrush(window);
        p.drawEllipse(disc);
        // The small tolerance absorbs rounding errors. Going from 2 to 3, dot 3 changes colour
        // only on arrival.
        p.setBrush(i <= m_shown + 1e-6 ? reached : roleColor(ColorRole::primary, 0.18));
        p.drawEllipse(disc);
        if (nearness > 0) {
            constexpr qreal kRing = 3;
            p.setBrush(Qt::NoBrush);
            QColor ring = window;
            // The ring fades in and out with the dot's growth. Its path is inset by half the pen
            // width, so the stroke stays inside the disc: a dot of 14 keeps a coloured core of 8.
            ring.setAlphaF(float(nearness));
            p.setPen(QPen(ring, kRing));
            p.drawEllipse(disc.adjusted(kRing / 2, kRing / 2, -kRing / 2, -kRing / 2));
            // The next dot's discs are filled without an outline, so the pen must be taken away
            // again.
            p.setPen(Qt::NoPen);
        }
    }
}

// MARK: tabs

OnboardingTabBarBase::OnboardingTabBarBase(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(0);
    // A plain QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground, true);
    setObjectName(QStringLiteral("setup.tabs"));
    // Selecting by object name keeps the background off the tab buttons inside. The dot in the
    // name is escaped, as it would otherwise begin a class selector; the name here must match the
    // one set above.
    setStyleSheet(QStringLiteral("#setup\\.tabs { background: %1; border-radius: 11px; }")
                      .arg(roleColor(ColorRole::primary, 0.05).name(QColor::HexArgb)));
}

void OnboardingTabBarBase::addTab(const QString& titleKey)
{
    // Checked while selected, so that a screen reader says which tab is the
    // chosen one; the selection decides, not the click or a Toggle (see refresh()).
    auto* button = new ChoiceButton<QPushButton>(uiText(titleKey));
    // Taken before the button is stored, so it equals the button's place in m_buttons, which
    // refresh() passes to isSelected().
    const int index = int(m_buttons.size());
    button->setObjectName(QStringLiteral("setup.tab.%1").arg(index));
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(systemFont(13, QFont::DemiBold));
    // The refresh follows whatever select() did, so a click that leaves the selection as it was
    // also puts the checked state right again.
    connect(button, &QPushButton::clicked, this, [this, index] {
        select(index);
        refresh();
    });
    layout()->addWidget(button);
    m_buttons.push_back(button);
}

// Covers the buttons present at the time of the call, so it belongs after the last addTab().
void OnboardingTabBarBase::groupTabs() { groupChoices({m_buttons.begin(), m_buttons.end()}); }

// addTab() gives a button neither colours nor a checked state, so this has to run once after the
// tabs are added, and again whenever the selection changes by other means than a click.
void OnboardingTabBarBase::refresh()
{
    for (int i = 0; i < int(m_buttons.size()); ++i) {
        const bool selected = isSelected(i);
        ChoiceButton<QPushButton>* button = m_buttons.at(std::size_t(i));
        button->setProperty("selected", selected);
        button->setChoice(selected);
        // A tab that cannot be chosen is faded like any disabled control; the
        // focused tab carries an outline so the keyboard user sees where Space goes.
        button->setStyleSheet(
            QStringLiteral("QPushButton { border: 2px solid transparent; padding: 5px 14px; color: %1; background: %2; "
                           "border-radius: 8px; }"
                           "QPushButton:focus { border-color: %3; }"
                           "QPushButton:disabled { color: %4; }")
                .arg(textColor(selected ? ColorRole::accent : ColorRole::secondary).name(QColor::HexArgb),
                     selected ? roleColor(ColorRole::controlBackground).name(QColor::HexArgb)
                              : QStringLiteral("transparent"),
                     focusRingColor().name(QColor::HexArgb),
                     roleColor(ColorRole::primary, 0.25).name(QColor::HexArgb)));
        if (selected) {
            // The raised tab casts a faint shadow downwards.
            auto* shadow = new QGraphicsDropShadowEffect(button);
            shadow->setColor(QColor(0, 0, 0, 20));
            shadow->setBlurRadius(3);
            shadow->setOffset(0, 1);
            // The button owns its effect and deletes the previous one here, so repeated refreshes
            // do not pile up shadows; passing null removes it from a tab no longer chosen.
            button->setGraphicsEffect(shadow);
        } else {
            button->setGraphicsEffect(nullptr);
        }
    }
}

// MARK: labels

OnboardingSectionLabel::OnboardingSectionLabel(const QString& key, QWidget* parent) : QLabel(parent)
{
    styleSmallLabel(this);
    // Takes a text key and looks it up, unlike the field label and the footnote, which expect
    // finished display text.
    setText(uiText(key).toUpper());
}

OnboardingFieldLabel::OnboardingFieldLabel(const QString& text, QWidget* parent) : QLabel(parent)
{
    styleSmallLabel(this);
    setText(text.toUpper());
}

OnboardingFootnote::OnboardingFootnote(const QString& text, QWidget* parent) : QLabel(parent)
{
    // Keeps characters that look like markup as they are written.
    setTextFormat(Qt::PlainText);
    setText(text);
    setFont(systemFont(kFootnoteSize));
    setWordWrap(true);
    setTextColorRole(this, ColorRole::secondary);
}

}  // namespace quilo::ui
