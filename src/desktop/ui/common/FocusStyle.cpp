#include "desktop/ui/common/FocusStyle.h"

#include "desktop/ui/common/Palette.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOption>

namespace quilo::ui {

namespace {
bool keyboardFocus(const QStyleOption* option)
{
    return (option->state & QStyle::State_HasFocus) && (option->state & QStyle::State_KeyboardFocusChange);
}

void drawRing(QPainter* painter, const QRect& rect, const QColor& color)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(QPen(color, 2));
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(QRectF(rect).adjusted(1, 1, -1, -1), 3, 3);
    painter->restore();
}
}  // namespace

void FocusStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const
{
    switch (element) {
    case PE_FrameFocusRect:
        // Only where the keyboard moved the focus, as the desktop style does.
        if (!(option->state & State_KeyboardFocusChange)) return;
        // On a selected row the ring takes the selection's text colour.
        drawRing(painter, option->rect,
                 option->state & State_Selected ? option->palette.color(QPalette::HighlightedText) : focusRingColor());
        return;
    case PE_FrameLineEdit:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        // The desktop style's own edge is a shade of the window, which a dark
        // theme makes vanish; with the focus it marks the field itself.
        if (!(option->state & State_HasFocus)) {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing, true);
            painter->setPen(QPen(boundaryColor(option->palette), 1));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(QRectF(option->rect.adjusted(0, 1, 0, -1)).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
            painter->restore();
        }
        return;
    case PE_PanelButtonCommand:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        if (keyboardFocus(option)) drawRing(painter, option->rect, focusRingColor());
        return;
    default: QProxyStyle::drawPrimitive(element, option, painter, widget); return;
    }
}

void FocusStyle::polish(QPalette& palette)
{
    QProxyStyle::polish(palette);
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setCurrentColorGroup(group);
        palette.setColor(group, QPalette::PlaceholderText, roleColor(ColorRole::tertiary, palette));
    }
    palette.setCurrentColorGroup(QPalette::Active);
}

void installFocusStyle() { QApplication::setStyle(new FocusStyle); }

}  // namespace quilo::ui
