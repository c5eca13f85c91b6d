#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

namespace quilo::ui::snippets {

// The few looks the snippet views share: sizes are logical pixels.
QFont styledFont(int pixelSize, QFont::Weight weight = QFont::Normal, bool monospaced = false);
// Secondary and tertiary text colours of the application palette.
QColor secondaryTextColor();
QColor tertiaryTextColor();
void setTextColor(QWidget* widget, const QColor& color);
// A plain-text label: data shown here never turns into markup.
QLabel* plainLabel(const QString& text, const QFont& font, QWidget* parent = nullptr);
// A push button titled with a text key, optionally with a shipped icon.
QPushButton* textButton(const char* key, const QString& objectName, const QString& icon = {}, bool prominent = false,
                        QWidget* parent = nullptr);

}  // namespace quilo::ui::snippets
