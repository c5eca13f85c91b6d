#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPalette>
#include <QRectF>
#include <QRegion>

class QPainter;
class QWidget;

namespace quilo::platform {
class WindowSystem;
}

namespace quilo {

// The one background of the floating cards: a rounded, translucent fill with
// a hairline border and a soft drop shadow. Where no compositor runs the
// window cannot be translucent; the card is then opaque and the window is cut
// to its rounded shape.
class GlassBackground {
public:
    // How much of what lies behind the card shows through: ultra-thin lets
    // the most through, ultra-thick the least.
    enum class Material { ultraThin, thin, regular, thick, ultraThick };

    static constexpr qreal kBorderWidth = 0.5;
    static constexpr qreal kShadowBlur = 24;
    static constexpr qreal kShadowOffsetY = 12;

    GlassBackground(qreal cornerRadius, Material material) : m_cornerRadius(cornerRadius), m_material(material) {}

    qreal cornerRadius() const { return m_cornerRadius; }
    Material material() const { return m_material; }

    // The card's shape.
    QPainterPath shape(const QRectF& card) const;
    // The fill: the palette's window colour, see-through by the material when
    // `translucent`.
    QColor fill(const QPalette& palette, bool translucent) const;
    QColor border(const QPalette& palette) const;

    // Paints the shadow (where the painter has room outside the card), the
    // fill, and then the border over it. Call it before the card's content
    // when the border may be covered, after it otherwise.
    void paintShadow(QPainter& painter, const QRectF& card) const;
    void paintFill(QPainter& painter, const QRectF& card, const QPalette& palette, bool translucent) const;
    void paintBorder(QPainter& painter, const QRectF& card, const QPalette& palette) const;

    // Cuts an opaque top-level window to the rounded shape of a card of
    // `card` size at its top left.
    void applyWindowMask(QWidget* window, const QSize& card) const;

    // Whether a compositing manager runs on the window's screen, so that
    // translucent windows really show what is behind them.
    static bool compositorRunning(platform::WindowSystem& windows);

private:
    qreal m_cornerRadius;
    Material m_material;
};

}  // namespace quilo
