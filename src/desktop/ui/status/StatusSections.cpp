/*
 * Builds and paints the blocks of the status page: the key picture with its title, the permission
 * cards, the hint card for a missing engine and the list of recent dictations. Each block creates
 * its child widgets once in its constructor, then takes plain values through a setter and rewrites
 * texts and visibility from them; only the recent rows are rebuilt on each call. Button presses
 * leave through callbacks given at construction. Two timers work between setter calls, one turning
 * the spinner and one rewriting the relative times. Everything here is widget code and belongs on
 * the GUI thread.
 */
#include "desktop/ui/status/StatusSections.h"

#include "desktop/model/RelativeTime.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/common/Accessibility.h"
#include "desktop/ui/common/Icons.h"
#include "desktop/ui/common/MessageLabel.h"
#include "desktop/ui/common/TextStyle.h"
#include "desktop/ui/common/Widgets.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>

namespace quilo::ui {

namespace {
// The side the glow is measured from, not what is drawn: the innermost layer takes three quarters
// of it, 97.5, and the outer ones grow with the blur.
constexpr int kGlowSize = 130;
constexpr int kKeySize = 88;
// At 30 degrees a step, a full turn takes 12 steps, or 960 ms.
constexpr auto kSpinnerStep = std::chrono::milliseconds(80);

// With no parent given, the caller must put the label into a layout, which then hands it to the
// layout's widget. The fixed size keeps that layout from stretching the icon.
QLabel* iconLabel(const QString& icon, ColorRole tint, int size, QWidget* parent = nullptr)
{
    auto* label = new Decoration(parent);
    label->setPixmap(shippedIcon(icon, tint).pixmap(size, size));
    label->setFixedSize(size, size);
    return label;
}

// Call it only from the widget's own paintEvent, since it opens a painter on the widget. The roles
// are turned into colours on each call, so nothing needs to be cached by the callers.
void paintCard(QWidget* widget, ColorRole fill, qreal fillOpacity, ColorRole stroke, qreal strokeOpacity)
{
    QPainter p(widget);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side, so the one pixel outline covers whole pixels and stays inside
    // the widget: at a width of 100 it runs from 0.5 to 99.5 and fills the pixels 0 and 99.
    const QRectF r = QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(roleColor(stroke, strokeOpacity), 1));
    p.setBrush(roleColor(fill, fillOpacity));
    p.drawRoundedRect(r, 10, 10);
}

// A plain widget that draws a rounded card behind its children.
class CardFrame : public QWidget {
public:
    CardFrame(ColorRole fill, qreal fillOpacity, ColorRole stroke, qreal strokeOpacity, QWidget* parent = nullptr)
        : QWidget(parent), m_fill(fill), m_fillOpacity(fillOpacity), m_stroke(stroke), m_strokeOpacity(strokeOpacity)
    {}

protected:
    void paintEvent(QPaintEvent*) override { paintCard(this, m_fill, m_fillOpacity, m_stroke, m_strokeOpacity); }

private:
    // Kept as roles, not as finished colours, so that each paint looks them up anew.
    ColorRole m_fill;
    qreal m_fillOpacity;
    ColorRole m_stroke;
    qreal m_strokeOpacity;
};
}  // namespace

// MARK: key cap

KeyCapView::KeyCapView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("status.hero.key"));
    // The size hint is made binding: the painting works from the centre of this box, and whatever
    // reaches beyond it is cut off.
    setFixedSize(sizeHint());
    m_spin.setInterval(kSpinnerStep);
    connect(&m_spin, &QTimer::timeout, this, [this] {
        // The remainder keeps the angle within 0 to 330, so it can't grow without limit while the
        // spinner runs.
        m_spinAngle = (m_spinAngle + 30) % 360;
        QWidget::update();
    });
}

// This takes the new picture and does not make the widget visible. It also hides QWidget::show()
// by name, so a call without arguments through a KeyCapView pointer does not compile.
void KeyCapView::show(const HeroAppearance& appearance, const QString& keyName)
{
    m_appearance = appearance;
    m_keyName = keyName;
    if (appearance.glyph == HeroGlyph::spinner) {
        // Starting a running timer would begin its interval again, and updates arriving faster
        // than the step would then hold the spinner still.
        if (!m_spin.isActive()) m_spin.start();
    } else {
        // The angle is left as it is, so a later spinner goes on from where this one stopped.
        m_spin.stop();
    }
    QWidget::update();
}

// Painted from back to front: glow, shadows, cap, key name, glyph. The layers are translucent and
// overlap, so the order matters.
void KeyCapView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Taken from a QRectF because QRect::center() rounds to whole pixels: a box of 150 has its
    // centre at 75 here, but at 74 there, which would put the cap off centre.
    const QPointF centre = QRectF(rect()).center();
    const QColor ring = roleColor(m_appearance.ring);

    // The glow: a soft square of the ring colour, wider and brighter while active.
    {
        const qreal blur = m_appearance.glowBlur;
        QColor glow = ring;
        glow.setAlphaF(m_appearance.glowOpacity);
        // Six stacked squares stand in for a blur: all of them cover the middle, fewer and fewer
        // the rim. With a blur of 24 the last one has grow 10 and side 97.5 + 20 = 117.5.
        for (int i = 0; i < 6; ++i) {
            const qreal grow = blur * (i / 6.0) * 0.5;
            QColor layer = glow;
            // Each layer carries a sixth of the opacity, so the middle comes close to the full
            // value but stays a little under it: 0.6 gives six layers of 0.1, together about 0.47.
            layer.setAlphaF(m_appearance.glowOpacity / 6.0);
            const qreal side = kGlowSize * 0.75 + grow * 2;
            p.setPen(Qt::NoPen);
            p.setBrush(layer);
            p.drawRoundedRect(QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side), 20 + grow, 20 + grow);
        }
    }

    // In the box of 150 the cap runs from 31 to 119 both ways.
    const QRectF key(centre.x() - kKeySize / 2.0, centre.y() - kKeySize / 2.0, kKeySize, kKeySize);
    // Shadows: black below, then the ring colour all round.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, int(255 * 0.3 / 3)));
    // Moved down by 4 and grown by at most 3, the black shadow reaches 7 pixels below the cap and
    // never shows above it.
    for (int i = 1; i <= 3; ++i) p.drawRoundedRect(key.translated(0, 4).adjusted(-i, -i, i, i), 14 + i, 14 + i);
    QColor shadow = ring;
    shadow.setAlphaF(0.4 / 4);
    p.setBrush(shadow);
    // Four layers, 2 to 8 pixels wider than the cap on each side, each at a tenth of full opacity.
    // The corner radius grows along, so the curves stay parallel.
    for (int i = 1; i <= 4; ++i) p.drawRoundedRect(key.adjusted(-i * 2, -i * 2, i * 2, i * 2), 14 + i * 2, 14 + i * 2);

    QLinearGradient fill(key.topLeft(), key.bottomRight());
    fill.setColorAt(0, roleColor(ColorRole::controlBackground));
    // Slightly translucent towards the bottom right, where the shadows painted before show
    // through.
    fill.setColorAt(1, roleColor(ColorRole::controlBackground, 0.8));
    p.setBrush(fill);
    p.setPen(QPen(ring, 2.5));
    // The outline is drawn centred on its path, so half its width of 2.5 is taken off each side to
    // keep it within the cap.
    p.drawRoundedRect(key.adjusted(1.25, 1.25, -1.25, -1.25), 14, 14);

    // Leaves 64 by 64 pixels, from 43 to 107, shared by the name at the top right and the glyph at
    // the bottom left.
    const QRectF inner = key.adjusted(12, 12, -12, -12);
    const QColor glyph = roleColor(m_appearance.glyphColor);
    // The key's real name, shrunk until it fits the cap.
    QFont font = systemFont(18, QFont::DemiBold);
    // Goes down from 18 pixel by pixel and stops at 9, even if the name is still wider than the 64
    // pixels it has.
    while (QFontMetricsF(font).horizontalAdvance(m_keyName) > inner.width() && font.pixelSize() > 9)
        font.setPixelSize(font.pixelSize() - 1);
    p.setFont(font);
    p.setPen(glyph);
    p.drawText(inner, Qt::AlignTop | Qt::AlignRight, m_keyName);

    const QRectF corner(inner.left(), inner.bottom() - 24, 24, 24);
    switch (m_appearance.glyph) {
    case HeroGlyph::globe:
        shippedIcon(QStringLiteral("globe"), m_appearance.glyphColor).paint(&p, corner.toRect());
        break;
    case HeroGlyph::warning:
        // Always red, whatever glyph colour the appearance asks for.
        shippedIcon(QStringLiteral("exclamationmark.triangle.fill"), ColorRole::red)
            .paint(&p, corner.adjusted(1, 1, -1, -1).toRect());
        break;
    case HeroGlyph::spinner: {
        p.setPen(QPen(roleColor(m_appearance.spinnerTint), 2.5, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise; the minus makes the
        // spinner turn clockwise. The span of 270 degrees leaves a quarter open, without which no
        // turning could be seen.
        p.drawArc(corner.adjusted(4, 4, -4, -4), -m_spinAngle * 16, 270 * 16);
        break;
    }
    }
}

// MARK: hero

HeroView::HeroView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("status.hero"));
    m_key = new KeyCapView(this);
    m_title = makeLabel(QString(), TextStyle::title, ColorRole::primary, this);
    m_title->setObjectName(QStringLiteral("status.hero.title"));
    m_title->setFont(systemFont(22, QFont::DemiBold));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    m_subtitle = makeLabel(QString(), TextStyle::body, ColorRole::secondary, this);
    m_subtitle->setObjectName(QStringLiteral("status.hero.subtitle"));
    m_subtitle->setAlignment(Qt::AlignCenter);
    m_subtitle->setWordWrap(true);
    m_subtitle->setContentsMargins(24, 0, 24, 0);
    // Read out, title and subtitle, as the page shows it and as it changes.
    announceAsAlert(this);

    auto* text = new QVBoxLayout;
    text->setSpacing(6);
    text->addWidget(m_title);
    text->addWidget(m_subtitle);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 36 - 20, 0, 36);  // the key's box already holds the glow's margin
    layout->setSpacing(24 - 20);
    layout->addWidget(m_key, 0, Qt::AlignHCenter);
    layout->addLayout(text);
}

// The appearance is worked out afresh from the inputs on each call, so callers pass the whole
// state and need not know what changed.
void HeroView::setInputs(const HeroInputs& inputs)
{
    m_appearance = heroAppearance(inputs);
    m_key->show(m_appearance, inputs.dictationKey);
    // Compared before the labels are set, as afterwards they would always match. A change of the
    // key name, colours or glyph alone is not announced.
    const bool changed = m_title->text() != m_appearance.title || m_subtitle->text() != m_appearance.subtitle;
    m_title->setText(m_appearance.title);
    m_subtitle->setText(m_appearance.subtitle);
    // The program's status line: read out as it changes.
    if (changed) alertChanged(this);
}

// MARK: permission cards

PermissionsSection::PermissionsSection(std::function<void()> onRequestMicrophone,
                                       std::function<void()> onRequestAccessibility, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("status.permissions"));
    m_layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(12);
    // The label pointers are filled in by makeCard, so both cards must be made before setInputs
    // may run.
    m_microphone = makeCard(QStringLiteral("status.permissions.microphone"), QStringLiteral("mic.fill"), "microphone",
                            std::move(onRequestMicrophone), &m_microphoneDescription, &m_microphoneReason);
    m_accessibility = makeCard(QStringLiteral("status.permissions.accessibility"), QStringLiteral("hand.raised.fill"),
                               "accessibility", std::move(onRequestAccessibility), &m_accessibilityDescription,
                               &m_accessibilityReason);
    // Equal stretch gives both cards the same share; when one is hidden, the other takes the whole
    // room.
    m_layout->addWidget(m_microphone, 1);
    m_layout->addWidget(m_accessibility, 1);
}

// Builds one card and returns it, handing back through the two pointers the labels whose text
// changes later. The object name is also the prefix for the names of the labels and the button.
QWidget* PermissionsSection::makeCard(const QString& name, const QString& icon, const char* titleKey,
                                      std::function<void()> action, QLabel** description, QLabel** reason)
{
    auto* card = new CardFrame(ColorRole::controlBackground, 1.0, ColorRole::orange, 0.4, this);
    card->setObjectName(name);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    column->addWidget(iconLabel(icon, ColorRole::orange, 20), 0, Qt::AlignHCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    QLabel* title = makeTextLabel(titleKey, TextStyle::headline);
    title->setAlignment(Qt::AlignCenter);
    *description = makeLabel(QString(), TextStyle::subheadline, ColorRole::secondary);
    (*description)->setObjectName(name + QStringLiteral(".description"));
    // Why it is missing: read out as the card appears, and as it changes.
    *reason = makeMessageLabel(QString(), TextStyle::subheadline, ColorRole::primary);
    (*reason)->setObjectName(name + QStringLiteral(".reason"));
    for (QLabel* label : {*description, *reason}) {
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
    }
    texts->addWidget(title);
    texts->addWidget(*description);
    texts->addWidget(*reason);
    // The labels were made without a parent; joining the card's layout here makes them children of
    // the card, which then owns them.
    column->addLayout(texts);
    QPushButton* button =
        makeButton("check_again", QString(), ButtonStyle::prominent, name + QStringLiteral(".button"), card, true);
    // Both cards have the button: its name says which one it checks.
    button->setAccessibleName(uiTextArg("check_again_name", {uiText(titleKey)}));
    // The callback is moved into the connection and lives as long as the card, the connection's
    // context. It is tested first because calling an empty std::function throws.
    connect(button, &QPushButton::clicked, card, [action = std::move(action)] {
        if (action) action();
    });
    column->addWidget(button, 0, Qt::AlignHCenter);
    return card;
}

// Sets visibility and all texts on each call, also for a hidden card. Until the first call neither
// card has been hidden and their descriptions and reasons are empty.
void PermissionsSection::setInputs(const Inputs& inputs)
{
    using Mic = platform::MicrophoneCheck::Problem;
    using Ax = platform::AccessibilityStatus::Problem;
    m_microphone->setVisible(!inputs.microphone.granted());
    m_accessibility->setVisible(!inputs.accessibility.trusted);
    m_microphoneDescription->setText(uiText("microphone_description"));
    // Any problem other than a refusal gets the text about the source.
    m_microphoneReason->setText(inputs.microphone.problem == Mic::refused ? uiText("microphone_missing_refused")
                                                                          : uiText("microphone_missing_source"));
    m_accessibilityDescription->setText(uiTextArg("accessibility_description", {inputs.dictationKey}));
    // The reason used when the switch picks no other, that is for noDisplay and none.
    const char* reason = "accessibility_missing_display";
    switch (inputs.accessibility.problem) {
    case Ax::wayland: reason = "accessibility_missing_wayland"; break;
    case Ax::noRecord: reason = "accessibility_missing_record"; break;
    case Ax::noXTest: reason = "accessibility_missing_xtest"; break;
    case Ax::noDisplay:
    case Ax::none: break;
    }
    m_accessibilityReason->setText(uiText(reason));
}

// Picks the direction from the section's own new width: at 560 the cards stand side by side, at
// 559 they stack.
void PermissionsSection::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const auto direction =
        event->size().width() >= kSideBySideMinWidth ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    // Set only on a real change, so that ordinary resizing doesn't lay the cards out again for
    // nothing.
    if (m_layout->direction() != direction) m_layout->setDirection(direction);
}

// MARK: no engine

NoEngineCard::NoEngineCard(std::function<void()> onAction, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("status.noEngine"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(12);
    row->addWidget(iconLabel(QStringLiteral("sparkles"), ColorRole::accent, 16), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(makeTextLabel("status_no_ai_title", TextStyle::headline));
    QLabel* description = makeTextLabel("status_no_ai_description", TextStyle::callout, ColorRole::secondary);
    description->setWordWrap(true);
    texts->addWidget(description);
    row->addLayout(texts, 1);
    row->addSpacing(8);
    QPushButton* action = makeButton("status_no_ai_action", QString(), ButtonStyle::bordered,
                                     QStringLiteral("status.noEngine.action"), this, true);
    connect(action, &QPushButton::clicked, this, [onAction = std::move(onAction)] {
        if (onAction) onAction();
    });
    row->addWidget(action, 0, Qt::AlignVCenter);
}

// The card paints its own background, as it is a widget of its own and not a CardFrame. The faint
// fill lets the page show through.
void NoEngineCard::paintEvent(QPaintEvent*) { paintCard(this, ColorRole::accent, 0.07, ColorRole::accent, 0.2); }

// MARK: recent dictations

RecentSection::RecentSection(std::function<QDateTime()> now, QWidget* parent) : QWidget(parent), m_now(std::move(now))
{
    setObjectName(QStringLiteral("status.recent"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(6);
    heading->addWidget(iconLabel(QStringLiteral("clock"), ColorRole::secondary, 12));
    QLabel* title = makeTextLabel("recent_activity", TextStyle::callout, ColorRole::secondary);
    title->setFont(systemFont(12, QFont::Medium));
    heading->addWidget(title);
    heading->addStretch(1);
    layout->addLayout(heading);
    m_box = new CardFrame(ColorRole::controlBackground, 1.0, ColorRole::separator, 0.5, this);
    auto* rows = new QVBoxLayout(m_box);
    // No margin here: the rows bring their own padding, which lets the dividers run to the right
    // edge of the box.
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    layout->addWidget(m_box);
    // The times say "5 min ago": they go stale unless redrawn now and then.
    m_refresh.setInterval(kRelativeTimeRefreshInterval);
    connect(&m_refresh, &QTimer::timeout, this, &RecentSection::refreshTimes);
    m_refresh.start();
}

// Replaces all rows, in the order given; an empty list leaves an empty box.
void RecentSection::setRecordings(const QList<Recording>& recordings)
{
    // The cast holds because the constructor gave the box a QVBoxLayout; change both together.
    auto* rows = static_cast<QVBoxLayout*>(m_box->layout());
    while (QLayoutItem* item = rows->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);  // out of the section at once: only live rows are ever found in it
            // Deleted later, not at once, so a row that is still handling an event isn't destroyed
            // under it.
            w->deleteLater();
        }
        // takeAt hands over the layout item, which must be deleted here. That does not delete the
        // widget it held.
        delete item;
    }
    // Must be emptied along with the rows: the old labels are about to be deleted, and the next
    // timer tick would write to them.
    m_times.clear();
    for (const Recording& recording : recordings) {
        auto* row = new QWidget(m_box);
        row->setObjectName(QStringLiteral("status.recent.row"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(14, 12, 14, 12);
        line->setSpacing(12);
        // One line whatever line breaks the dictation holds, ending in an
        // ellipsis where the row's width runs out.
        QLabel* preview = makeElidedLabel(recording.preview(), TextStyle::body, ColorRole::primary, row);
        preview->setObjectName(QStringLiteral("status.recent.preview"));
        QLabel* time = makeLabel(QString(), TextStyle::subheadline, ColorRole::tertiary, row);
        time->setObjectName(QStringLiteral("status.recent.time"));
        line->addWidget(preview, 1);
        line->addWidget(time);
        rows->addWidget(row);
        // The label stays empty until refreshTimes fills it at the end, so the wording of the
        // times is made in one place.
        m_times.append({time, recording.createdAt});
        // A divider follows each row but the last, so three recordings get two. The last is known
        // by its id, which has to be unique within the list.
        if (recording.id != recordings.last().id) {
            // The line sits in a wrapper widget that supplies the left inset of 14, in step with
            // the row's text. The wrapper is itself an item of the layout, so the clearing loop
            // removes it like a row.
            auto* divider = new QWidget(m_box);
            auto* inset = new QHBoxLayout(divider);
            inset->setContentsMargins(14, 0, 0, 0);
            inset->addWidget(makeDivider());
            rows->addWidget(divider);
        }
    }
    refreshTimes();
}

void RecentSection::refreshTimes()
{
    // Read once, so that all rows are measured against the same moment.
    const QDateTime now = m_now();
    for (const auto& [label, createdAt] : m_times) label->setText(relativeTimeText(createdAt, now));
}

}  // namespace quilo::ui
