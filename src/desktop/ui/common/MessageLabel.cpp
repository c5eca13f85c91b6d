#include "desktop/ui/common/MessageLabel.h"

#include "desktop/ui/common/Accessibility.h"

namespace quilo::ui {

MessageLabel::MessageLabel(const QString& text, QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setText(text);
    // Named by its text: a label tells a screen reader each new one.
    announceAsAlert(this);
}

void MessageLabel::showMessage(const QString& text)
{
    setText(text);
    setVisible(!text.isEmpty());
}

MessageLabel* makeMessageLabel(const QString& text, TextStyle style, ColorRole color, QWidget* parent)
{
    auto* label = new MessageLabel(text, parent);
    setTextStyle(label, style);
    if (color != ColorRole::primary) setTextColorRole(label, color);
    return label;
}

}  // namespace quilo::ui
