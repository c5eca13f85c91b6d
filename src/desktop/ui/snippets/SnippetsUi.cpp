#include "desktop/ui/snippets/SnippetsUi.h"

#include "desktop/text/Strings.h"

#include <QApplication>
#include <QFontDatabase>
#include <QIcon>
#include <QLabel>
#include <QPalette>
#include <QPushButton>

namespace quilo::ui::snippets {

QFont styledFont(int pixelSize, QFont::Weight weight, bool monospaced)
{
    QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QColor secondaryTextColor()
{
    QColor color = QApplication::palette().color(QPalette::WindowText);
    color.setAlphaF(0.6f);
    return color;
}

QColor tertiaryTextColor()
{
    QColor color = QApplication::palette().color(QPalette::WindowText);
    color.setAlphaF(0.35f);
    return color;
}

void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

QLabel* plainLabel(const QString& text, const QFont& font, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    return label;
}

QPushButton* textButton(const char* key, const QString& objectName, const QString& icon, bool prominent, QWidget* parent)
{
    auto* button = new QPushButton(uiText(key), parent);
    button->setObjectName(objectName);
    button->setAutoDefault(false);
    if (!icon.isEmpty()) button->setIcon(QIcon(QStringLiteral(":/icons/") + icon + QStringLiteral(".svg")));
    if (prominent) {
        // Filled with the desktop's accent colour, as the main action of its area.
        const QPalette palette = QApplication::palette();
        button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 5px; padding: 4px 12px; }"
                                             "QPushButton:disabled { background: %3; color: %4; }")
                                  .arg(palette.color(QPalette::Highlight).name(), palette.color(QPalette::HighlightedText).name(),
                                       palette.color(QPalette::Button).name(), tertiaryTextColor().name(QColor::HexArgb)));
    }
    return button;
}

}  // namespace quilo::ui::snippets
