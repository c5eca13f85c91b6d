/*
 * Draws small self-animating widgets whose look is computed from elapsed time at each paint, so a
 * late frame costs smoothness but never changes the speed. The timers only ask for repaints. Pulse
 * and sweep run through a graphics effect on a wrapper widget, which alters the opacity of
 * whatever the wrapper contains; the dot and the placeholder lines put their painted shapes into
 * that wrapper, or leave it out when they must stay still. The level meter and the elapsed time
 * paint themselves and keep their own timers.
 */
#include "desktop/ui/panels/PanelAnimationComponents.h"

#include "desktop/ui/panels/PanelStyle.h"

#include <QEasingCurve>
#include <QEvent>
#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace quilo {

namespace {
// About 30 repaints a second for the endless effects; their period does not depend on it.
constexpr int kFrameIntervalMs = 33;
}

// Draws the content of a LayerAnimated with the effect's current phase.
class LayerAnimationEffect : public QGraphicsEffect {
public:
    // The owner is both the parent and the source of phase and width, so the effect never outlives
    // the widget it points to.
    explicit LayerAnimationEffect(LayerAnimated* owner) : QGraphicsEffect(owner), m_owner(owner) {}

protected:
    void draw(QPainter* painter) override
    {
        // Until the first start there is no valid phase, so the content is drawn unchanged.
        if (!m_owner->m_running) {
            drawSource(painter);
            return;
        }
        QPoint offset;
        // Asks for the content in logical coordinates without padding; `offset` receives where its
        // top left lies, and both effects draw it back there.
        const QPixmap source = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        const qint64 elapsed = m_owner->elapsedMs();
        if (m_owner->m_effect == LayerAnimated::Effect::pulse) {
            painter->save();
            // Multiplies rather than replaces, so an opacity already set on the painter still
            // counts.
            painter->setOpacity(painter->opacity() * LayerAnimated::pulseOpacity(elapsed));
            painter->drawPixmap(offset, source);
            painter->restore();
            return;
        }
        // The sweep: the content under a horizontal mask three widths wide,
        // 40 % opaque but for a full-opacity band in its middle fifth.
        const qreal dpr = source.devicePixelRatio();
        const int width = m_owner->width();
        const qreal left = LayerAnimated::sweepMaskLeft(elapsed, width);
        // Painting on the copy detaches it from `source`. DestinationIn keeps the content's
        // colours and multiplies their alpha by the mask's, so only the gradient's alpha matters
        // and not its black.
        QPixmap masked = source;
        QPainter maskPainter(&masked);
        maskPainter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        // Mask coordinates are the owner's; the pixmap starts at `offset`.
        const qreal x0 = (left - offset.x());
        QLinearGradient gradient(QPointF(x0, 0), QPointF(x0 + 3.0 * width, 0));
        const auto stop = [&](qreal at, qreal alpha) {
            QColor c(0, 0, 0);
            c.setAlphaF(alpha);
            gradient.setColorAt(at, c);
        };
        // The band rises from 0.4 to its peak at 0.5 and falls again by 0.6. For a width of 100
        // that is 60 px wide, centred 150 px from the mask's left edge.
        stop(0.0, LayerAnimated::kSweepDimOpacity);
        stop(0.4, LayerAnimated::kSweepDimOpacity);
        stop(0.5, 1.0);
        stop(0.6, LayerAnimated::kSweepDimOpacity);
        stop(1.0, LayerAnimated::kSweepDimOpacity);
        gradient.setSpread(QGradient::PadSpread);
        // The pixmap's painter works in logical units, hence the division by the device pixel
        // ratio to cover it exactly.
        maskPainter.fillRect(QRectF(0, 0, masked.width() / dpr, masked.height() / dpr), gradient);
        maskPainter.end();
        painter->drawPixmap(offset, masked);
    }

private:
    LayerAnimated* m_owner;
};

// The layout makes `content` a child of this widget, and setGraphicsEffect() hands the effect to
// it too. Nothing moves yet: the timer is only started by startAnimationIfNeeded() or by a later
// show.
LayerAnimated::LayerAnimated(Effect effect, QWidget* content, QWidget* parent)
    : QWidget(parent), m_effect(effect), m_content(content)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    m_graphicsEffect = new LayerAnimationEffect(this);
    setGraphicsEffect(m_graphicsEffect);
    m_frameTimer.setInterval(kFrameIntervalMs);
    connect(&m_frameTimer, &QTimer::timeout, this, [this] { m_graphicsEffect->update(); });
}

qreal LayerAnimated::pulseOpacity(qint64 elapsedMs)
{
    // 1 → 0.35 → 1, easing in and out each way.
    const qint64 phase = elapsedMs % (2 * kPulseHalfPeriodMs);
    // The second half runs backwards: 400 ms gives t = 0.5, and 1200 ms gives 1.5, folded to 0.5.
    // Both ease to 0.5 and return 1 - 0.65 * 0.5 = 0.675.
    qreal t = qreal(phase) / kPulseHalfPeriodMs;
    if (t > 1.0) t = 2.0 - t;
    const qreal eased = QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(t);
    return 1.0 - (1.0 - kPulseLowOpacity) * eased;
}

// Moves the mask from -2 widths to 0 in each period. For a width of 100, 700 ms gives -100, which
// puts the band's centre at 50, the middle of the content. At both ends of the period the band
// lies wholly outside the content, so the jump back to the start is not visible.
qreal LayerAnimated::sweepMaskLeft(qint64 elapsedMs, int width)
{
    const qreal progress = qreal(elapsedMs % kSweepPeriodMs) / kSweepPeriodMs;
    return -2.0 * width + 2.0 * width * progress;
}

void LayerAnimated::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    startAnimationIfNeeded();
}

void LayerAnimated::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    startAnimationIfNeeded();
}

bool LayerAnimated::event(QEvent* event)
{
    // Frames are drawn only while the effect can be seen.
    if (event->type() == QEvent::Hide) m_frameTimer.stop();
    // Resumes the frames of an effect that had started before it was hidden. The clock kept
    // running meanwhile, so the phase is where it would have been. On the first show `m_running`
    // is still false and showEvent(), reached through the base class below, does the starting.
    if (event->type() == QEvent::Show && m_running) m_frameTimer.start();
    return QWidget::event(event);
}

// Called on every show and resize, so it must be harmless to repeat. A pulse starts once; a sweep
// starts again from phase 0 only when the width differs from the one it last started with. A width
// change while hidden is picked up at the next show, since hidden widgets return early.
void LayerAnimated::startAnimationIfNeeded()
{
    if (!isVisible() || !window()->isVisible() || width() <= 0) return;
    if (m_effect == Effect::pulse) {
        if (m_running) return;
    } else {
        if (m_running && width() == m_sweptWidth) return;
        m_sweptWidth = width();
    }
    m_running = true;
    ++m_starts;
    m_clock.start();
    m_frameTimer.start();
    m_graphicsEffect->update();
}

// ---------------------------------------------------------------------------

WaveformBars::WaveformBars(QList<float> levels, QColor color, QWidget* parent)
    : QWidget(parent), m_levels(std::move(levels)), m_from(m_levels), m_color(std::move(color))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_frameTimer.setInterval(16);
    connect(&m_frameTimer, &QTimer::timeout, this, [this] {
        // Stops once the ease is over, but still updates after that, so the last frame shows the
        // exact target levels.
        if (!m_easeClock.isValid() || m_easeClock.elapsed() >= kEaseMs) m_frameTimer.stop();
        update();
    });
}

// Eases from what is on screen now, not from the previous target, so a change in mid-ease does not
// jump. `m_from` must therefore be taken before `m_levels` and the clock are replaced. Equal
// levels return early and leave a running ease alone.
void WaveformBars::setLevels(const QList<float>& levels)
{
    if (levels == m_levels) return;
    m_from = displayedLevels();
    m_levels = levels;
    m_easeClock.start();
    m_frameTimer.start();
    update();
}

QList<float> WaveformBars::displayedLevels() const
{
    // Lists of different lengths have no bar-to-bar match, so the new levels show at once without
    // easing.
    if (!m_easeClock.isValid() || m_from.size() != m_levels.size()) return m_levels;
    const qreal t = std::min<qreal>(1.0, qreal(m_easeClock.elapsed()) / kEaseMs);
    // Fast at first: from 0 to 1, 40 of the 80 ms give t = 0.5 and a shown level of 0.75.
    const qreal eased = QEasingCurve(QEasingCurve::OutQuad).valueForProgress(t);
    QList<float> shown(m_levels.size());
    for (qsizetype i = 0; i < m_levels.size(); ++i) shown[i] = float(m_from[i] + (m_levels[i] - m_from[i]) * eased);
    return shown;
}

QList<QRectF> WaveformBars::barRects(const QList<float>& levels, const QSizeF& size)
{
    QList<QRectF> bars;
    const qsizetype n = levels.size();
    if (n == 0) return bars;
    // Ten bars in 98 px get (98 - 18) / 10 = 8 px each. In 20 px they would get 0.2, so the
    // minimum of 1 applies; the total is then 28 and x starts at -4, spilling over equally on both
    // sides.
    const qreal barWidth = std::max((size.width() - (n - 1) * kSpacing) / n, 1.0);
    const qreal total = n * barWidth + (n - 1) * kSpacing;
    qreal x = (size.width() - total) / 2;
    for (float level : levels) {
        // The square root lifts quiet levels; 1/1.6² and above fill the height.
        const qreal lifted = std::min(std::sqrt(std::max<qreal>(level, 0.0)) * kGain, 1.0);
        // A level of 0.25 gives 0.5 * 1.6 = 0.8 of the height; silence still leaves a short bar on
        // the centre line.
        const qreal height = std::max(size.height() * lifted, kMinBarHeight);
        bars.append(QRectF(x, (size.height() - height) / 2, barWidth, height));
        x += barWidth + kSpacing;
    }
    return bars;
}

void WaveformBars::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    for (const QRectF& bar : barRects(displayedLevels(), size())) {
        const qreal radius = std::min(bar.width(), bar.height()) / 2;
        painter.drawRoundedRect(bar, radius, radius);
    }
}

// ---------------------------------------------------------------------------

namespace {
class Dot : public QWidget {
public:
    explicit Dot(QColor color) : m_color(std::move(color))
    {
        setFixedSize(PulsingDot::kDiameter, PulsingDot::kDiameter);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        painter.drawEllipse(QRectF(rect()));
    }

private:
    QColor m_color;
};
}  // namespace

// `m_pulse` stays null when motion is reduced, which is what isPulsing() reports. The dot gets its
// parent from the layout it is added to.
PulsingDot::PulsingDot(QColor color, bool reduceMotion, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* dot = new Dot(std::move(color));
    if (reduceMotion) {
        layout->addWidget(dot);
    } else {
        m_pulse = new LayerAnimated(LayerAnimated::Effect::pulse, dot);
        layout->addWidget(m_pulse);
    }
    setFixedSize(kDiameter, kDiameter);
}

// ---------------------------------------------------------------------------

ElapsedTimeText::ElapsedTimeText(QDateTime since, std::function<QDateTime()> now, QWidget* parent)
    : QWidget(parent), m_since(std::move(since)), m_now(std::move(now))
{
    setFont(panelstyle::font(12, QFont::Medium));
    // Single shot, because each tick works out the next wait from the current time; delays do not
    // add up as they could with a fixed interval.
    m_tick.setSingleShot(true);
    m_tick.setTimerType(Qt::PreciseTimer);
    connect(&m_tick, &QTimer::timeout, this, [this] {
        update();
        scheduleTick();
    });
    scheduleTick();
}

void ElapsedTimeText::setSince(const QDateTime& since)
{
    m_since = since;
    update();
    scheduleTick();
}

// Minutes are not split into hours: 125000 ms gives "2:05" and 3600000 ms gives "60:00".
QString ElapsedTimeText::format(qint64 elapsedMs)
{
    const qint64 seconds = std::max<qint64>(elapsedMs / 1000, 0);
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString ElapsedTimeText::text() const { return format(m_since.msecsTo(m_now())); }

void ElapsedTimeText::scheduleTick()
{
    // Tick on each whole second counted from `since`.
    const qint64 elapsed = m_since.msecsTo(m_now());
    // 2300 ms elapsed waits 700 ms, to the third second. A `since` in the future waits until that
    // moment, but at most a second at a time because of the clamp below.
    const qint64 wait = elapsed < 0 ? -elapsed : 1000 - elapsed % 1000;
    m_tick.start(int(std::clamp<qint64>(wait, 1, 1000)));
}

QSize ElapsedTimeText::sizeHint() const
{
    const QFontMetrics metrics(font());
    int digit = 0;
    // Digits may differ in width in a proportional font, so the widest one sets the cell;
    // paintEvent() measures the same way. Four digits and a colon leave room up to "99:59".
    for (char c = '0'; c <= '9'; ++c) digit = std::max(digit, metrics.horizontalAdvance(QLatin1Char(c)));
    const int width = digit * 4 + metrics.horizontalAdvance(QLatin1Char(':'));
    return {std::max(width, kMinWidth), metrics.height()};
}

void ElapsedTimeText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(panelstyle::secondary(palette()));
    const QFontMetrics metrics(font());
    int digit = 0;
    for (char c = '0'; c <= '9'; ++c) digit = std::max(digit, metrics.horizontalAdvance(QLatin1Char(c)));
    // Digits in cells of one width, so the text does not jitter as it counts.
    const QString shown = text();
    // Laid out from the right edge leftwards, so the seconds stay in place when the minutes gain a
    // digit.
    qreal x = width();
    for (qsizetype i = shown.size() - 1; i >= 0; --i) {
        const QChar c = shown.at(i);
        const int cell = c.isDigit() ? digit : metrics.horizontalAdvance(c);
        x -= cell;
        painter.drawText(QRectF(x, 0, cell, height()), Qt::AlignCenter, QString(c));
    }
}

// ---------------------------------------------------------------------------

namespace {
class PlaceholderBars : public QWidget {
public:
    explicit PlaceholderBars(qreal opacity) : m_opacity(opacity)
    {
        const auto& widths = ShimmerPlaceholderLines::lineWidths();
        // Three lines of 9 px with two gaps of 7 px make 41 px.
        const int height = int(widths.size()) * ShimmerPlaceholderLines::kLineHeight
            + int(widths.size() - 1) * ShimmerPlaceholderLines::kLineSpacing;
        setFixedHeight(height);
        setMinimumWidth(*std::max_element(widths.begin(), widths.end()));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(m_opacity);
        painter.setPen(Qt::NoPen);
        painter.setBrush(panelstyle::primary(palette(), 0.12));
        qreal y = 0;
        for (int width : ShimmerPlaceholderLines::lineWidths()) {
            painter.drawRoundedRect(QRectF(0, y, width, ShimmerPlaceholderLines::kLineHeight), 4, 4);
            y += ShimmerPlaceholderLines::kLineHeight + ShimmerPlaceholderLines::kLineSpacing;
        }
    }

private:
    qreal m_opacity;
};
}  // namespace

const QList<int>& ShimmerPlaceholderLines::lineWidths()
{
    static const QList<int> widths{330, 280, 170};
    return widths;
}

ShimmerPlaceholderLines::ShimmerPlaceholderLines(bool active, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (active) {
        // Full opacity here, since the sweep itself dims everything outside its band.
        m_sweep = new LayerAnimated(LayerAnimated::Effect::sweep, new PlaceholderBars(1.0));
        layout->addWidget(m_sweep);
    } else {
        layout->addWidget(new PlaceholderBars(kInactiveOpacity));
    }
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

}  // namespace quilo
