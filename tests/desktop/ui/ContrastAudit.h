#pragma once

#include "desktop/ui/PaintedColour.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QStringList>
#include <cmath>

namespace quilo::test {

// The contrast ratio is the one of PaintedColour.h.

// A light and a dark desktop palette, as a theme gives them.
inline QPalette lightDesktopPalette()
{
    QPalette p(QColor(0xef, 0xef, 0xef));
    p.setColor(QPalette::Window, QColor(0xef, 0xef, 0xef));
    p.setColor(QPalette::WindowText, Qt::black);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Text, Qt::black);
    p.setColor(QPalette::Button, QColor(0xef, 0xef, 0xef));
    p.setColor(QPalette::ButtonText, Qt::black);
    p.setColor(QPalette::Highlight, QColor(0x30, 0x8c, 0xc6));
    p.setColor(QPalette::HighlightedText, Qt::white);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(0xbe, 0xbe, 0xbe));
    return p;
}

inline QPalette darkDesktopPalette()
{
    QPalette p(QColor(0x35, 0x35, 0x35));
    p.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
    p.setColor(QPalette::WindowText, QColor(0xf0, 0xf0, 0xf0));
    p.setColor(QPalette::Base, QColor(0x2a, 0x2a, 0x2a));
    p.setColor(QPalette::AlternateBase, QColor(0x42, 0x42, 0x42));
    p.setColor(QPalette::Text, QColor(0xf0, 0xf0, 0xf0));
    p.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    p.setColor(QPalette::ButtonText, QColor(0xf0, 0xf0, 0xf0));
    p.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    p.setColor(QPalette::Midlight, QColor(0x45, 0x45, 0x45));
    p.setColor(QPalette::Dark, QColor(0x20, 0x20, 0x20));
    p.setColor(QPalette::Mid, QColor(0x2b, 0x2b, 0x2b));
    p.setColor(QPalette::Shadow, Qt::black);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(0x7f, 0x7f, 0x7f));
    return p;
}

// Reads the colour of every text a user can see in `root` against what is
// painted behind it and lists each one below 4.5:1 (3:1 for large text).
// Widgets' texts are read from the colour they paint with, over the colour
// that fills most of them on screen; texts that views paint themselves (the
// sidebar's and the picker's rows) from their pixels: the ink furthest from
// the background. Disabled controls are left out, as the guidelines do.
class ContrastAudit {
public:
    static QStringList problems(QWidget* root)
    {
        QStringList out;
        for (QLabel* label : root->findChildren<QLabel*>()) {
            if (!shown(label, root) || label->text().trimmed().isEmpty()) continue;
            check(label, label->text(), label->palette().color(QPalette::Active, label->foregroundRole()), out);
        }
        for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
            if (!shown(button, root) || button->text().trimmed().isEmpty()) continue;
            check(button, button->text(), button->palette().color(QPalette::Active, QPalette::ButtonText), out);
        }
        return out;
    }

    // The rows of a view that paints its own texts, by their pixels.
    static QStringList rowProblems(QAbstractItemView* view)
    {
        QStringList out;
        for (int i = 0; i < view->model()->rowCount(); ++i) {
            const QModelIndex index = view->model()->index(i, 0);
            const QString text = index.data().toString();
            const QRect rect = view->visualRect(index).intersected(view->viewport()->rect());
            if (text.trimmed().isEmpty() || rect.height() < 8) continue;
            const QImage image = onScreen(view->viewport(), rect);
            const QColor background = paintedColours(view->viewport(), rect).background;
            double best = 1;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    best = std::max(best, contrastRatio(QColor::fromRgb(image.pixel(x, y)), background));
            if (best < 4.5)
                out << QStringLiteral("%1 row \"%2\": %3:1").arg(view->objectName(), text).arg(best, 0, 'f', 2);
        }
        return out;
    }

private:
    static bool shown(QWidget* w, QWidget* root)
    {
        return w->isVisibleTo(root) && w->isEnabled() && !w->visibleRegion().isEmpty() && w->width() > 4
            && w->height() > 4;
    }

    static bool large(const QFont& font)
    {
        const int px = font.pixelSize() > 0 ? font.pixelSize() : int(std::lround(font.pointSizeF() * 4 / 3));
        return px >= 24 || (px >= 19 && font.weight() >= QFont::Bold);
    }

    static void check(QWidget* w, const QString& text, const QColor& ink, QStringList& out)
    {
        // Inside a control's frame: its outline is no background.
        const QRect inner = w->rect().adjusted(3, 3, -3, -3);
        const QColor background = paintedColours(w, inner.height() > 4 ? inner : w->rect()).background;
        const double ratio = contrastRatio(over(ink, background), background);
        const double needed = large(w->font()) ? 3.0 : 4.5;
        if (ratio + 1e-6 < needed)
            out << QStringLiteral("%1 \"%2\": %3:1 (%4 on %5)")
                       .arg(w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                                      : w->objectName(),
                            text.left(40))
                       .arg(ratio, 0, 'f', 2)
                       .arg(ink.name(QColor::HexArgb), background.name());
    }
};

}  // namespace quilo::test
