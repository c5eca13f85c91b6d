/*
 * Builds fonts and labels from a style name and a colour role. The fonts start from the
 * application font, so family and other traits follow the desktop while size and weight are set
 * here. The label makers build on one another and end in makeLabel, where plain text is enforced.
 */
#include "desktop/ui/common/TextStyle.h"

#include "desktop/text/Strings.h"

#include <QApplication>
#include <QLabel>

namespace quilo::ui {

QFont systemFont(int pixelSize, QFont::Weight weight)
{
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QFont textFont(TextStyle style)
{
    switch (style) {
    case TextStyle::largeTitle: return systemFont(26);
    case TextStyle::title: return systemFont(22);
    case TextStyle::title2: return systemFont(17);
    case TextStyle::title3: return systemFont(15);
    case TextStyle::headline: return systemFont(13, QFont::DemiBold);
    case TextStyle::body: return systemFont(13);
    case TextStyle::callout: return systemFont(12);
    case TextStyle::subheadline: return systemFont(11);
    case TextStyle::footnote: return systemFont(10);
    case TextStyle::caption: return systemFont(10);
    }
    // Reached only by a value that is none of the enumerators, which then gets the body size.
    return systemFont(13);
}

void setTextStyle(QWidget* widget, TextStyle style) { widget->setFont(textFont(style)); }

QLabel* makeLabel(const QString& text, TextStyle style, ColorRole color, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Set before the text: a label's default format guesses, and would take text that looks like
    // HTML as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    setTextStyle(label, style);
    // An ordinary label keeps the colour its palette gives it.
    if (color != ColorRole::primary) setTextColorRole(label, color);
    return label;
}

QLabel* makeTextLabel(const char* key, TextStyle style, ColorRole color, QWidget* parent)
{
    return makeLabel(uiText(key), style, color, parent);
}

QLabel* makeSelectableLabel(const QString& text, TextStyle style, QWidget* parent)
{
    QLabel* label = makeLabel(text, style, ColorRole::primary, parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

}  // namespace quilo::ui
