#include "desktop/ui/common/Palette.h"

#include <QApplication>
#include <QWidget>

namespace quilo::ui {

namespace {
bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightnessF() < 0.5; }

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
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
    case ColorRole::secondary: return withAlpha(text, 0.62);
    case ColorRole::tertiary: return withAlpha(text, 0.38);
    case ColorRole::accent: return palette.color(QPalette::Highlight);
    // Named colours in a light and a dark variant, readable on either background.
    case ColorRole::blue: return dark ? QColor(0x3d, 0x9b, 0xff) : QColor(0x1c, 0x6d, 0xd0);
    case ColorRole::green: return dark ? QColor(0x4a, 0xd2, 0x6b) : QColor(0x2e, 0xa0, 0x43);
    case ColorRole::orange: return dark ? QColor(0xff, 0xa3, 0x3a) : QColor(0xe0, 0x7b, 0x00);
    case ColorRole::red: return dark ? QColor(0xff, 0x5a, 0x52) : QColor(0xd7, 0x30, 0x2a);
    case ColorRole::purple: return dark ? QColor(0xc0, 0x7c, 0xf0) : QColor(0x93, 0x4d, 0xc4);
    case ColorRole::indigo: return dark ? QColor(0x79, 0x7c, 0xff) : QColor(0x55, 0x56, 0xd6);
    case ColorRole::yellow: return dark ? QColor(0xff, 0xd4, 0x26) : QColor(0xc9, 0x9a, 0x00);
    case ColorRole::teal: return dark ? QColor(0x40, 0xc8, 0xe0) : QColor(0x1f, 0x97, 0xa8);
    case ColorRole::gray: return dark ? QColor(0x98, 0x98, 0x9d) : QColor(0x8e, 0x8e, 0x93);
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

QColor roleColor(ColorRole role, qreal opacity) { return withAlpha(roleColor(role), opacity); }

void setTextColorRole(QWidget* widget, ColorRole role)
{
    // Always from the application's palette: the widget's own palette already
    // carries the previous role, and deriving from it would compound tints.
    const QPalette base = QApplication::palette(widget);
    const QColor color = roleColor(role, base);
    const QColor disabled = roleColor(ColorRole::tertiary, base);
    QPalette palette = widget->palette();
    for (auto r : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Active, r, color);
        palette.setColor(QPalette::Inactive, r, color);
        palette.setColor(QPalette::Disabled, r, disabled);
    }
    widget->setPalette(palette);
}

}  // namespace quilo::ui
