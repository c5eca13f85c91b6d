#pragma once

#include <QColor>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QRectF>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace quilo {

class LayerAnimationEffect;

// Runs an endless decorative effect over its content: a bright band sweeping
// across it, or a slow pulse of its opacity. The effect starts once the
// widget is shown in a window with a width, and is not restarted by later
// layouts unless a sweep's distance (the width) changed.
class LayerAnimated : public QWidget {
    Q_OBJECT
public:
    enum class Effect { sweep, pulse };

    static constexpr qreal kPulseLowOpacity = 0.35;
    static constexpr int kPulseHalfPeriodMs = 800;
    static constexpr int kSweepPeriodMs = 1400;
    static constexpr qreal kSweepDimOpacity = 0.4;

    LayerAnimated(Effect effect, QWidget* content, QWidget* parent = nullptr);

    Effect effect() const { return m_effect; }
    QWidget* content() const { return m_content; }
    bool isAnimating() const { return m_running; }
    // The width the running sweep was built for; 0 before it started.
    int sweptWidth() const { return m_sweptWidth; }
    // Counts how often the effect was (re)started.
    int starts() const { return m_starts; }

    // The content's opacity `elapsedMs` into a pulse.
    static qreal pulseOpacity(qint64 elapsedMs);
    // Where the sweep's mask (3 widths wide) starts, `elapsedMs` into a sweep
    // over a view `width` wide.
    static qreal sweepMaskLeft(qint64 elapsedMs, int width);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    friend class LayerAnimationEffect;
    void startAnimationIfNeeded();
    qint64 elapsedMs() const { return m_clock.isValid() ? m_clock.elapsed() : 0; }

    Effect m_effect;
    QWidget* m_content;
    LayerAnimationEffect* m_graphicsEffect;
    QTimer m_frameTimer;
    QElapsedTimer m_clock;
    bool m_running = false;
    int m_sweptWidth = 0;
    int m_starts = 0;
};

// The live level meter: one capsule bar per level, oldest on the left.
class WaveformBars : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kSpacing = 2;
    static constexpr qreal kMinBarHeight = 3;
    static constexpr qreal kGain = 1.6;
    static constexpr int kEaseMs = 80;

    WaveformBars(QList<float> levels, QColor color, QWidget* parent = nullptr);
    void setLevels(const QList<float>& levels);
    const QList<float>& levels() const { return m_levels; }

    // Where each bar of `levels` goes in a meter of `size`.
    static QList<QRectF> barRects(const QList<float>& levels, const QSizeF& size);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<float> displayedLevels() const;

    QList<float> m_levels;
    QList<float> m_from;
    QColor m_color;
    QElapsedTimer m_easeClock;
    QTimer m_frameTimer;
};

// An 8 px dot in the state's colour that pulses unless motion is reduced.
class PulsingDot : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDiameter = 8;
    PulsingDot(QColor color, bool reduceMotion, QWidget* parent = nullptr);
    bool isPulsing() const { return m_pulse != nullptr; }

private:
    LayerAnimated* m_pulse = nullptr;
};

// The time since `since` as m:ss, ticking every second.
class ElapsedTimeText : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinWidth = 34;
    ElapsedTimeText(QDateTime since, std::function<QDateTime()> now, QWidget* parent = nullptr);
    void setSince(const QDateTime& since);
    QString text() const;

    // "%d:%02d" of the whole seconds in `elapsedMs` (0 when negative).
    static QString format(qint64 elapsedMs);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void scheduleTick();

    QDateTime m_since;
    std::function<QDateTime()> m_now;
    QTimer m_tick;
};

// Three grey lines standing in for text that is not there yet; a highlight
// sweeps across them when `active`, else they are dimmed and still.
class ShimmerPlaceholderLines : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLineHeight = 9;
    static constexpr int kLineSpacing = 7;
    static constexpr qreal kInactiveOpacity = 0.55;
    static const QList<int>& lineWidths();

    explicit ShimmerPlaceholderLines(bool active, QWidget* parent = nullptr);
    bool isActive() const { return m_sweep != nullptr; }

private:
    LayerAnimated* m_sweep = nullptr;
};

}  // namespace quilo
