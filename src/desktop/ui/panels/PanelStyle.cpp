/*
 * Resolves colours and fonts through the shared ui helpers and tints SVG icons into pixmaps.
 * Nothing is cached: a colour belongs to the palette passed in, so a caller that keeps one must
 * ask again after a palette change.
 */
#include "desktop/ui/panels/PanelStyle.h"

#include "desktop/ui/common/Palette.h"
#include "desktop/ui/common/TextStyle.h"

#include <QApplication>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>

namespace quilo::panelstyle {

QColor primary(const QPalette& palette, qreal opacity)
{
    QColor color = ui::roleColor(ui::ColorRole::primary, palette);
    // Scales the role's own alpha instead of overwriting it: 0.8 at an opacity of 0.5 becomes 0.4.
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

QColor secondary(const QPalette& palette) { return ui::roleColor(ui::ColorRole::secondary, palette); }
QColor accent(const QPalette& palette) { return ui::roleColor(ui::ColorRole::accent, palette); }
QColor red(const QPalette& palette) { return ui::roleColor(ui::ColorRole::red, palette); }
QColor purple(const QPalette& palette) { return ui::roleColor(ui::ColorRole::purple, palette); }
QColor orange(const QPalette& palette) { return ui::roleColor(ui::ColorRole::orange, palette); }
QColor green(const QPalette& palette) { return ui::roleColor(ui::ColorRole::green, palette); }

QFont font(int pixelSize, QFont::Weight weight) { return ui::systemFont(pixelSize, weight); }
QPixmap symbol(const QString& name, int pixelSize, const QColor& color, qreal devicePixelRatio)
{
    // Rounded up to whole device pixels: 13 at a ratio of 1.5 is 19.5, so 20.
    const int device = int(std::ceil(pixelSize * devicePixelRatio));
    QPixmap pixmap(device, device);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(QStringLiteral(":/icons/%1.svg").arg(name));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, device, device));
    // The icons are drawn in black; keep their shape, take the colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    painter.end();
    // Set only after painting; set earlier, it would make the painter scale the device-pixel
    // rectangles above.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

}  // namespace quilo::panelstyle
