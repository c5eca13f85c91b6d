#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QWidget>
#include <cmath>

namespace quilo::test {

// What a widget really paints, read back from its pixels rather than from its
// palette: the colour that fills most of it (the background), and the colour
// furthest from that (the ink of its text or mark).
struct PaintedColours {
    QColor background;
    QColor ink;
};

inline int colourDistance(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// The contrast ratio of two opaque colours, from 1 (the same) to 21 (black
// and white), as accessibility guidelines count it.
inline double contrastRatio(const QColor& a, const QColor& b)
{
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// How well what changed between two pictures of the same place shows: the
// strongest contrast at any one pixel between the one and the other.
inline double strongestChange(const QImage& before, const QImage& after)
{
    if (before.size() != after.size()) return 1.0;
    double best = 1.0;
    for (int y = 0; y < before.height(); ++y)
        for (int x = 0; x < before.width(); ++x)
            if (before.pixel(x, y) != after.pixel(x, y))
                best = std::max(best, contrastRatio(before.pixelColor(x, y), after.pixelColor(x, y)));
    return best;
}

// What the window shows over `area` of `widget` (all of it by default), with
// whatever its parents paint behind it: a widget that paints no background of
// its own grabs alone as transparent black.
inline QImage onScreen(QWidget* widget, QRect area = {})
{
    if (area.isNull()) area = widget->rect();
    QWidget* window = widget->window();
    const QRect inWindow(widget->mapTo(window, area.topLeft()), area.size());
    return window->grab(inWindow).toImage().convertToFormat(QImage::Format_RGB32);
}

inline PaintedColours paintedColours(QWidget* widget, QRect area = {})
{
    const QImage image = onScreen(widget, area);
    area = image.rect();
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y)];
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    QColor ink = QColor::fromRgb(background);
    int furthest = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const int d = colourDistance(QColor::fromRgb(it.key()), QColor::fromRgb(background));
        if (d > furthest) {
            furthest = d;
            ink = QColor::fromRgb(it.key());
        }
    }
    return {QColor::fromRgb(background), ink};
}

// `colour` (which may be translucent) drawn over `background`.
inline QColor over(const QColor& colour, const QColor& background)
{
    const qreal a = colour.alphaF();
    return QColor::fromRgbF(float(colour.redF() * a + background.redF() * (1 - a)),
                            float(colour.greenF() * a + background.greenF() * (1 - a)),
                            float(colour.blueF() * a + background.blueF() * (1 - a)));
}

// Colours equal up to rounding and a little antialiasing.
inline bool closeColours(const QColor& a, const QColor& b, int tolerance = 24)
{
    return colourDistance(a, b) <= tolerance;
}

inline std::string colourName(const QColor& c) { return c.name(QColor::HexArgb).toStdString(); }

}  // namespace quilo::test
