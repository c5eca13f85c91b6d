#pragma once

#include "desktop/ui/PaintedColour.h"
#include "desktop/ui/common/Editing.h"
#include "desktop/ui/settings/SettingsBlocks.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextEdit>
#include <cmath>
#include <gtest/gtest.h>
#include <optional>

namespace quilo::test {

// The contrast ratio is the one of PaintedColour.h.

// The palette the program has on a desktop. Qt reads a desktop's colours
// once, as the program starts, so a helper program (quilo-palette-probe)
// started in a desktop session of its own says what they are, polished by
// the program's style as the program's are. `kdeglobals` is the colour
// scheme of a KDE session (XDG_CURRENT_DESKTOP=KDE, KDE_SESSION_VERSION=5,
// kdeglobals in its configuration folder); empty, the session is no
// desktop's in particular and Qt takes its own colours.
inline QPalette desktopPalette(const QByteArray& kdeglobals)
{
    QTemporaryDir config;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"XDG_CURRENT_DESKTOP", "KDE_SESSION_VERSION", "DESKTOP_SESSION", "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    env.insert(QStringLiteral("XDG_CONFIG_DIRS"), config.path() + QStringLiteral("/none"));
    if (!kdeglobals.isEmpty()) {
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
        env.insert(QStringLiteral("KDE_SESSION_VERSION"), QStringLiteral("5"));
        QFile file(config.path() + QStringLiteral("/kdeglobals"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(kdeglobals) == kdeglobals.size());
    }
    QProcess probe;
    probe.setProcessEnvironment(env);
    probe.start(QCoreApplication::applicationDirPath() + QStringLiteral("/quilo-palette-probe"), {});
    const bool finished = probe.waitForFinished(30000);
    EXPECT_TRUE(finished && probe.exitCode() == 0) << probe.readAllStandardError().toStdString();
    QPalette palette;
    int read = 0;
    for (const QByteArray& line : probe.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() != 3) continue;
        palette.setColor(QPalette::ColorGroup(parts[0].toInt()), QPalette::ColorRole(parts[1].toInt()),
                         QColor(QString::fromLatin1(parts[2])));
        ++read;
    }
    EXPECT_EQ(read, 3 * QPalette::NColorRoles);
    return palette;
}

// KDE Plasma's Breeze Dark colour scheme, as kdeglobals holds it.
inline const QByteArray& breezeDarkKdeglobals()
{
    static const QByteArray scheme = QByteArrayLiteral(
        "[Colors:Button]\nBackgroundAlternate=30,87,116\nBackgroundNormal=49,54,59\nDecorationFocus=61,174,233\n"
        "DecorationHover=61,174,233\nForegroundActive=61,174,233\nForegroundInactive=161,169,177\n"
        "ForegroundLink=29,153,243\nForegroundNegative=218,68,83\nForegroundNeutral=246,116,0\n"
        "ForegroundNormal=252,252,252\nForegroundPositive=39,174,96\nForegroundVisited=155,89,182\n\n"
        "[Colors:Selection]\nBackgroundAlternate=30,87,116\nBackgroundNormal=61,174,233\n"
        "DecorationFocus=61,174,233\nDecorationHover=61,174,233\nForegroundActive=252,252,252\n"
        "ForegroundInactive=161,169,177\nForegroundLink=253,188,75\nForegroundNegative=218,68,83\n"
        "ForegroundNeutral=246,116,0\nForegroundNormal=252,252,252\nForegroundPositive=39,174,96\n"
        "ForegroundVisited=189,195,199\n\n"
        "[Colors:Tooltip]\nBackgroundAlternate=49,54,59\nBackgroundNormal=49,54,59\nForegroundNormal=252,252,252\n"
        "ForegroundInactive=161,169,177\n\n"
        "[Colors:View]\nBackgroundAlternate=35,38,41\nBackgroundNormal=35,38,41\nDecorationFocus=61,174,233\n"
        "DecorationHover=61,174,233\nForegroundActive=61,174,233\nForegroundInactive=161,169,177\n"
        "ForegroundLink=29,153,243\nForegroundNegative=218,68,83\nForegroundNeutral=246,116,0\n"
        "ForegroundNormal=252,252,252\nForegroundPositive=39,174,96\nForegroundVisited=155,89,182\n\n"
        "[Colors:Window]\nBackgroundAlternate=77,77,77\nBackgroundNormal=49,54,59\nDecorationFocus=61,174,233\n"
        "DecorationHover=61,174,233\nForegroundActive=61,174,233\nForegroundInactive=161,169,177\n"
        "ForegroundLink=29,153,243\nForegroundNegative=218,68,83\nForegroundNeutral=246,116,0\n"
        "ForegroundNormal=252,252,252\nForegroundPositive=39,174,96\nForegroundVisited=155,89,182\n");
    return scheme;
}

// A light desktop (Qt's own colours) and a dark one (a KDE session with
// Breeze Dark), each read once per test process.
inline QPalette lightDesktopPalette()
{
    static const QPalette palette = desktopPalette({});
    return palette;
}

inline QPalette darkDesktopPalette()
{
    static const QPalette palette = [] {
        const QPalette read = desktopPalette(breezeDarkKdeglobals());
        // The session's Qt read the scheme: its window colour, not Qt's own.
        EXPECT_EQ(read.color(QPalette::Window), QColor(49, 54, 59)) << "Qt did not take the KDE colours";
        return read;
    }();
    return palette;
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
        // A field's placeholder is a text as well: it says what goes there.
        auto placeholder = [&](QWidget* field, QWidget* area, const QString& text, bool empty) {
            if (!shown(field, root) || text.trimmed().isEmpty() || !empty) return;
            check(area, QStringLiteral("placeholder ") + text,
                  field->palette().color(QPalette::Active, QPalette::PlaceholderText), out, field);
        };
        for (QLineEdit* field : root->findChildren<QLineEdit*>())
            placeholder(field, field, field->placeholderText(), field->text().isEmpty());
        for (QTextEdit* field : root->findChildren<QTextEdit*>())
            placeholder(field, field->viewport(), field->placeholderText(), field->document()->isEmpty());
        for (QPlainTextEdit* field : root->findChildren<QPlainTextEdit*>())
            placeholder(field, field->viewport(), field->placeholderText(), field->document()->isEmpty());
        return out;
    }

    // Every mark a user must see to use the window (an icon, a selection
    // mark, a switch, a field's edge) stands out from what is painted around it by 3:1 at
    // least. An icon is read by its pixels: the ink furthest from the colour
    // that fills most of its place (a tile's symbol against the tile). A
    // switch by its track against what is painted around it. `drawn` names further widgets that paint a mark of
    // their own, with the ratio each needs (4.5 where the mark is a number).
    static QStringList markProblems(QWidget* root, const QList<QPair<QString, double>>& drawn = {})
    {
        QStringList out;
        for (QLabel* label : root->findChildren<QLabel*>()) {
            if (!shown(label, root) || label->pixmap().isNull()) continue;
            checkMark(label, 3.0, out);
        }
        // The settings' coloured tiles: their white symbol on the tile.
        for (ui::SettingsIcon* tile : root->findChildren<ui::SettingsIcon*>())
            if (shown(tile, root)) checkMark(tile, 3.0, out);
        for (const auto& [name, needed] : drawn)
            for (QWidget* mark : root->findChildren<QWidget*>(name))
                if (shown(mark, root)) checkMark(mark, needed, out);
        // A field shows where it is: its edge against the window and its own fill.
        auto field = [&](QWidget* w, bool framed, bool editable) {
            if (!shown(w, root) || !framed || !editable) return;
            const double ratio = fieldEdgeContrast(w);
            if (ratio + 1e-6 < 3.0) out << QStringLiteral("%1 edge: %2:1").arg(nameOf(w)).arg(ratio, 0, 'f', 2);
        };
        for (QLineEdit* w : root->findChildren<QLineEdit*>()) field(w, w->hasFrame(), !w->isReadOnly());
        for (QPlainTextEdit* w : root->findChildren<QPlainTextEdit*>())
            field(w, w->frameShape() != QFrame::NoFrame, !w->isReadOnly());
        for (QTextEdit* w : root->findChildren<QTextEdit*>())
            field(w, w->frameShape() != QFrame::NoFrame, !w->isReadOnly());
        for (ui::SwitchButton* toggle : root->findChildren<ui::SwitchButton*>()) {
            if (!shown(toggle, root)) continue;
            // It shows by its track, or by a knob that stands out from the
            // track and from what is around.
            const QColor track = paintedColours(toggle).background;
            const QColor around = surrounding(toggle);
            const QColor knob = onScreen(toggle).pixelColor(
                toggle->isChecked() ? toggle->width() - toggle->height() / 2 : toggle->height() / 2,
                toggle->height() / 2);
            const double ratio = contrastRatio(track, around);
            const double knobRatio = std::min(contrastRatio(knob, track), contrastRatio(knob, around));
            if (ratio < 3.0 && knobRatio < 3.0)
                out << QStringLiteral("%1 (%2) track: %3:1 (%4 on %5), knob %6:1")
                           .arg(toggle->objectName(),
                                toggle->isChecked() ? QStringLiteral("on") : QStringLiteral("off"))
                           .arg(ratio, 0, 'f', 2)
                           .arg(track.name(), around.name())
                           .arg(knobRatio, 0, 'f', 2);
        }
        return out;
    }

    // How well a mark drawn in `area` of `widget` shows: its ink against the
    // colour that fills most of the area.
    static double markContrast(QWidget* widget, QRect area = {})
    {
        const PaintedColours colours = paintedColours(widget, area);
        return contrastRatio(colours.ink, colours.background);
    }

    // The colour painted most in a band `width` wide around `widget`.
    static QColor surrounding(QWidget* widget, int width = 3)
    {
        const QRect outer = widget->rect().adjusted(-width, -width, width, width);
        const QImage image = onScreen(widget, outer);
        QHash<QRgb, int> counts;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (x < width || y < width || x >= image.width() - width || y >= image.height() - width)
                    ++counts[image.pixel(x, y)];
        QRgb most = 0;
        int best = -1;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (it.value() > best) {
                best = it.value();
                most = it.key();
            }
        return QColor::fromRgb(most);
    }

    // How well a field's edge shows: the strongest contrast, at the height of
    // its middle, between what is painted around it and its own outer three
    // pixels (the weaker of its two sides).
    static double edgeContrast(QWidget* field) { return edgeScan(field, std::nullopt); }

    // The same against both what is around the field and its own fill (the
    // colour that fills most of its inside): an edge must stand out from both.
    static double fieldEdgeContrast(QWidget* field)
    {
        return edgeScan(field, paintedColours(field, field->rect().adjusted(4, 4, -4, -4)).background);
    }

    static double edgeScan(QWidget* field, const std::optional<QColor>& fill)
    {
        const QColor around = surrounding(field);
        const int y = field->height() / 2;
        const QImage image = onScreen(field, QRect(0, y, field->width(), 1));
        double weaker = 21;
        for (int side = 0; side < 2; ++side) {
            double best = 1;
            for (int i = 0; i < 3; ++i) {
                const QColor pixel = image.pixelColor(side == 0 ? i : image.width() - 1 - i, 0);
                double ratio = contrastRatio(pixel, around);
                if (fill) ratio = std::min(ratio, contrastRatio(pixel, *fill));
                best = std::max(best, ratio);
            }
            weaker = std::min(weaker, best);
        }
        return weaker;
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

    static QString nameOf(const QWidget* w)
    {
        return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
    }

    // `owner` names the control when `w` is the part that paints its text.
    static void check(QWidget* w, const QString& text, const QColor& ink, QStringList& out, QWidget* owner = nullptr)
    {
        // Inside a control's frame: its outline is no background.
        const QRect inner = w->rect().adjusted(3, 3, -3, -3);
        const QColor background = paintedColours(w, inner.height() > 4 ? inner : w->rect()).background;
        const double ratio = contrastRatio(over(ink, background), background);
        const double needed = large(w->font()) ? 3.0 : 4.5;
        if (ratio + 1e-6 < needed)
            out << QStringLiteral("%1 \"%2\": %3:1 (%4 on %5)")
                       .arg(nameOf(owner ? owner : w), text.left(40))
                       .arg(ratio, 0, 'f', 2)
                       .arg(ink.name(QColor::HexArgb), background.name());
    }

    static void checkMark(QWidget* w, double needed, QStringList& out)
    {
        const PaintedColours colours = paintedColours(w);
        const double ratio = contrastRatio(colours.ink, colours.background);
        if (ratio + 1e-6 < needed)
            out << QStringLiteral("%1 mark: %2:1 (%3 on %4)")
                       .arg(nameOf(w))
                       .arg(ratio, 0, 'f', 2)
                       .arg(colours.ink.name(), colours.background.name());
    }
};

}  // namespace quilo::test
