#include "desktop/ui/panels/GlassBackground.h"

#include "platform/window/WindowSystem.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QPainter>
#include <QWidget>

namespace quilo {

namespace {

// Opacity of the fill per material. Without the background blur of other
// systems a very thin fill would leave the text unreadable over a busy
// window, so even the thinnest stays mostly opaque.
qreal materialOpacity(GlassBackground::Material material)
{
    switch (material) {
    case GlassBackground::Material::ultraThin: return 0.86;
    case GlassBackground::Material::thin: return 0.89;
    case GlassBackground::Material::regular: return 0.92;
    case GlassBackground::Material::thick: return 0.95;
    case GlassBackground::Material::ultraThick: return 0.97;
    }
    return 1.0;
}

}  // namespace

QPainterPath GlassBackground::shape(const QRectF& card) const
{
    QPainterPath path;
    path.addRoundedRect(card, m_cornerRadius, m_cornerRadius);
    return path;
}

QColor GlassBackground::fill(const QPalette& palette, bool translucent) const
{
    QColor color = palette.color(QPalette::Window);
    if (translucent) color.setAlphaF(materialOpacity(m_material));
    return color;
}

QColor GlassBackground::border(const QPalette& palette) const
{
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(0.15);
    return color;
}

void GlassBackground::paintShadow(QPainter& painter, const QRectF& card) const
{
    // A blur of 24 px approximated by stacked rings that fade outwards; black
    // at 25 % in all, 12 px below the card.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QPainterPath outside;
    outside.addRect(painter.clipBoundingRect().isEmpty() ? card.adjusted(-100, -100, 100, 100)
                                                         : painter.clipBoundingRect());
    painter.setClipPath(outside.subtracted(shape(card)), Qt::IntersectClip);
    constexpr int kSteps = 12;
    const QRectF shadow = card.translated(0, kShadowOffsetY);
    for (int i = kSteps; i >= 1; --i) {
        const qreal spread = kShadowBlur * i / kSteps;
        QColor color(0, 0, 0);
        color.setAlphaF(0.25 / kSteps);
        painter.setBrush(color);
        painter.drawRoundedRect(shadow.adjusted(-spread / 2, -spread / 2, spread / 2, spread / 2),
                                m_cornerRadius + spread / 2, m_cornerRadius + spread / 2);
    }
    painter.restore();
}

void GlassBackground::paintFill(QPainter& painter, const QRectF& card, const QPalette& palette, bool translucent) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill(palette, translucent));
    painter.drawPath(shape(card));
    painter.restore();
}

void GlassBackground::paintBorder(QPainter& painter, const QRectF& card, const QPalette& palette) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(border(palette), kBorderWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Centred on the card's edge, as a stroke of the shape is.
    painter.drawPath(shape(card));
    painter.restore();
}

void GlassBackground::applyWindowMask(QWidget* window, const QSize& card) const
{
    QBitmap mask(window->size());
    mask.fill(Qt::color0);
    QPainter painter(&mask);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::color1);
    painter.drawPath(shape(QRectF(QPointF(0, 0), card)));
    painter.end();
    window->setMask(mask);
}

bool GlassBackground::compositorRunning(platform::WindowSystem& windows) { return windows.compositorRunning(); }

}  // namespace quilo
