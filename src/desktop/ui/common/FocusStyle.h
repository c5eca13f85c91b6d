#pragma once

#include <QProxyStyle>

namespace quilo::ui {

// The desktop's style with a focus mark that shows: the control that has the
// keyboard focus is ringed in the focus colour (see focusRingColor), which
// stands 3:1 from the window and from the control's own face, where the
// desktop style draws a faint tint. A text field's edge and its placeholder
// read in any theme: the edge in the boundary colour, the placeholder as the
// tertiary text (a theme's palette may leave it black on a dark field).
// Everything else is the desktop style's.
class FocusStyle : public QProxyStyle {
public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void polish(QPalette& palette) override;
    using QProxyStyle::polish;
};

// Makes FocusStyle the application's style (the program and the widget tests
// call it once, after the application object exists).
void installFocusStyle();

}  // namespace quilo::ui
