#include "desktop/ui/common/Palette.h"

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace quilo::ui {

namespace {
bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightnessF() < 0.5; }

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}

double luminance(const QColor& c)
{
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The desktop's selection colour, darkened (under light text) or lightened
// (under dark text) until the selection's text stands 6:1 from it, so that
// the selection's fainter texts still stand 4.5:1.
QColor readableAccent(const QPalette& palette)
{
    QColor fill = palette.color(QPalette::Active, QPalette::Highlight);
    const QColor text = palette.color(QPalette::Active, QPalette::HighlightedText);
    const bool lightText = luminance(text) > luminance(fill);
    for (int step = 0; step < 40 && contrast(fill, text) < 6.0; ++step)
        fill = lightText ? fill.darker(105) : fill.lighter(105);
    return fill;
}

// `a` moved toward `b` by `t` (0: a, 1: b).
QColor mix(const QColor& a, const QColor& b, qreal t)
{
    return QColor::fromRgbF(float(a.redF() * (1 - t) + b.redF() * t), float(a.greenF() * (1 - t) + b.greenF() * t),
                            float(a.blueF() * (1 - t) + b.blueF() * t));
}

// `ink` moved toward `toward` in steps of 5% until it stands `ratio` from
// `against`, or all the way.
QColor blendUntil(const QColor& ink, const QColor& toward, const QColor& against, double ratio)
{
    QColor out = ink;
    for (int step = 1; step <= 20 && contrast(out, against) < ratio; ++step) out = mix(ink, toward, step * 0.05);
    return out;
}

}  // namespace

QColor roleColor(ColorRole role, const QPalette& palette)
{
    const bool dark = isDark(palette);
    const QColor text = palette.color(QPalette::WindowText);
    switch (role) {
    case ColorRole::windowBackground: return palette.color(QPalette::Window);
    case ColorRole::controlBackground: return palette.color(QPalette::Base);
    case ColorRole::separator: return withAlpha(text, dark ? 0.22 : 0.15);
    case ColorRole::textBackground: return palette.color(QPalette::Base);
    case ColorRole::primary: return text;
    // Faded text still stands 4.5:1 from the window and the fields.
    case ColorRole::secondary: return withAlpha(text, 0.72);
    case ColorRole::tertiary: return withAlpha(text, 0.62);
    case ColorRole::accent: return readableAccent(palette);
    // Named colours in a light and a dark variant: as text they stand 4.5:1
    // from a light or a dark window.
    case ColorRole::blue: return dark ? QColor(0x5c, 0xac, 0xff) : QColor(0x1a, 0x64, 0xc0);
    case ColorRole::green: return dark ? QColor(0x4a, 0xd2, 0x6b) : QColor(0x1b, 0x74, 0x30);
    case ColorRole::orange: return dark ? QColor(0xff, 0xa3, 0x3a) : QColor(0xa3, 0x52, 0x00);
    case ColorRole::red: return dark ? QColor(0xff, 0xa2, 0x9b) : QColor(0xc4, 0x20, 0x1b);
    case ColorRole::purple: return dark ? QColor(0xcc, 0x90, 0xf5) : QColor(0x7e, 0x3a, 0xa8);
    case ColorRole::indigo: return dark ? QColor(0x9f, 0xa1, 0xff) : QColor(0x4b, 0x4c, 0xc8);
    case ColorRole::yellow: return dark ? QColor(0xff, 0xd4, 0x26) : QColor(0x7d, 0x60, 0x00);
    case ColorRole::teal: return dark ? QColor(0x40, 0xc8, 0xe0) : QColor(0x11, 0x6a, 0x77);
    case ColorRole::gray: return dark ? QColor(0xa8, 0xa8, 0xad) : QColor(0x6b, 0x6b, 0x70);
    }
    return text;
}

QColor focusRingColor()
{
    // Darker than the accent, so it shows both around an accent fill and on the window.
    const QPalette palette = QApplication::palette();
    return isDark(palette) ? palette.color(QPalette::Highlight).lighter(160)
                           : palette.color(QPalette::Highlight).darker(170);
}

QColor roleColor(ColorRole role) { return roleColor(role, QApplication::palette()); }

QColor readableInk(const QColor& ink, const QPalette& palette, double ratio)
{
    if (ink.alpha() < 255) return ink;  // the faded roles are readable as they are
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    return blendUntil(ink, isDark(palette) ? QColor(Qt::white) : QColor(Qt::black), window, ratio);
}

QColor readableInk(const QColor& ink, double ratio) { return readableInk(ink, QApplication::palette(), ratio); }

QColor textColor(ColorRole role) { return readableInk(roleColor(role)); }

QColor inkColor(ColorRole role, const QPalette& palette)
{
    return role == ColorRole::accent ? readableInk(roleColor(role, palette), palette) : roleColor(role, palette);
}

QColor inkColor(ColorRole role) { return inkColor(role, QApplication::palette()); }

QColor boundaryColor(const QPalette& palette)
{
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    const QColor base = palette.color(QPalette::Active, QPalette::Base);
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    QColor edge = text;
    for (int percent = 30; percent <= 100; percent += 5) {
        edge = mix(window, text, percent / 100.0);
        if (contrast(edge, window) >= 3.2 && contrast(edge, base) >= 3.2) break;
    }
    return edge;
}

QColor faintInk(ColorRole role, qreal opacity, const QColor& behind, double ratio)
{
    const QColor ink = inkColor(role);
    for (qreal alpha = opacity; alpha < 1.0; alpha += 0.05) {
        const QColor shown = mix(behind, ink, alpha);
        if (contrast(shown, behind) >= ratio) return shown;
    }
    return ink;
}

QColor tileFill(ColorRole role) { return blendUntil(roleColor(role), Qt::black, Qt::white, 4.5); }

QColor roleColor(ColorRole role, qreal opacity) { return withAlpha(roleColor(role), opacity); }

void setTextColorRole(QWidget* widget, ColorRole role)
{
    // Always from the application's palette: the widget's own palette already
    // carries the previous role, and deriving from it would compound tints.
    const QPalette base = QApplication::palette(widget);
    const QColor color = inkColor(role, base);
    const QColor disabled = roleColor(ColorRole::tertiary, base);
    QPalette palette = widget->palette();
    for (auto r : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Active, r, color);
        palette.setColor(QPalette::Inactive, r, color);
        palette.setColor(QPalette::Disabled, r, disabled);
    }
    widget->setPalette(palette);
}

void keepReadableWhenDisabled(QWidget* widget)
{
    QPalette palette = widget->palette();
    for (auto r : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, r, palette.color(QPalette::Active, r));
    widget->setPalette(palette);
}

}  // namespace quilo::ui
