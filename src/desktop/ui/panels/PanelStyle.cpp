#include "desktop/ui/panels/PanelStyle.h"

#include <QApplication>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>

namespace quilo::panelstyle {

QColor primary(const QPalette& palette, qreal opacity)
{
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

QColor secondary(const QPalette& palette) { return primary(palette, 0.6); }

QColor accent(const QPalette& palette) { return palette.color(QPalette::Highlight); }

QColor red() { return QColor(0xff, 0x3b, 0x30); }
QColor purple() { return QColor(0xaf, 0x52, 0xde); }
QColor orange() { return QColor(0xff, 0x95, 0x00); }
QColor green() { return QColor(0x28, 0xa7, 0x45); }

QFont font(int pixelSize, QFont::Weight weight)
{
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QPixmap symbol(const QString& name, int pixelSize, const QColor& color, qreal devicePixelRatio)
{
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
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

}  // namespace quilo::panelstyle
