/*
 * Draws the shipped SVG symbols in a single colour. An icon carries only a name and an optional
 * role; when Qt asks its engine for a picture, the file is read, drawn and recoloured anew.
 * Nothing is cached here, so an icon takes up a changed application palette the next time it is
 * painted.
 */
#include "desktop/ui/common/Icons.h"

#include "core/Log.h"

#include <QApplication>
#include <QFile>
#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>

namespace quilo::ui {

namespace {
QString resourcePath(const QString& name) { return QStringLiteral(":/icons/") + name + QStringLiteral(".svg"); }

class TintedSvgEngine : public QIconEngine {
public:
    TintedSvgEngine(QString name, std::optional<ColorRole> tint) : m_name(std::move(name)), m_tint(tint) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        // Renders in device pixels to stay sharp: 16 by 16 at a ratio of 1.5 becomes 24 by 24,
        // drawn back into the 16 by 16 rect.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap pm = render(rect.size() * ratio, mode, state);
        pm.setDevicePixelRatio(ratio);
        painter->drawPixmap(rect, pm);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return render(size, mode, state);
    }

    QIconEngine* clone() const override { return new TintedSvgEngine(m_name, m_tint); }
    QString key() const override { return QStringLiteral("quilo-tinted-svg"); }
    QString iconName() override { return m_name; }
    bool isNull() override { return !hasShippedIcon(m_name); }

private:
    QPixmap render(const QSize& size, QIcon::Mode mode, QIcon::State) const
    {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, and any that were not transparent would be coloured
        // below as part of the shape.
        image.fill(Qt::transparent);
        QSvgRenderer renderer(resourcePath(m_name));
        // A missing or broken file gives a blank picture of the size asked for.
        if (!renderer.isValid()) return QPixmap::fromImage(image);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(size)));
        // Keep the shape, take the colour.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        const QPalette palette = QApplication::palette();
        // On a selection the icon takes the selection's text colour, whatever
        // its tint: the accent fill behind it leaves no other colour readable.
        QColor color = mode == QIcon::Selected ? palette.color(QPalette::HighlightedText)
            : m_tint                           ? inkColor(*m_tint, palette)
                                               : palette.color(QPalette::WindowText);
        // The fill's alpha multiplies with that of the drawn shape, so this fades the whole icon.
        if (mode == QIcon::Disabled) color.setAlphaF(color.alphaF() * 0.35f);
        p.fillRect(image.rect(), color);
        return QPixmap::fromImage(image);
    }

    QString m_name;
    std::optional<ColorRole> m_tint;
};
}  // namespace

bool hasShippedIcon(const QString& name) { return QFile::exists(resourcePath(name)); }

QIcon shippedIcon(const QString& name, std::optional<ColorRole> tint)
{
    // A missing symbol is logged but still gives an icon, one that reports itself null. The QIcon
    // owns the engine.
    if (!hasShippedIcon(name)) log(LogCategory::app).error("Icons: no shipped icon named {}", pub(name));
    return QIcon(new TintedSvgEngine(name, tint));
}

}  // namespace quilo::ui
