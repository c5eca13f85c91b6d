#pragma once

#include "desktop/ui/common/Palette.h"

#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace quilo::ui {

// The text styles the pages name. Their sizes are logical pixels, fixed
// whatever the desktop's font size.
enum class TextStyle {
    largeTitle,   // 26, regular
    title,        // 22, regular
    title2,       // 17, regular
    title3,       // 15, regular
    headline,     // 13, semibold
    body,         // 13, regular
    callout,      // 12, regular
    subheadline,  // 11, regular
    footnote,     // 10, regular
    caption,      // 10, regular
};

QFont textFont(TextStyle style);
void setTextStyle(QWidget* widget, TextStyle style);
// A font of the given logical pixel size and weight on the desktop's family.
QFont systemFont(int pixelSize, QFont::Weight weight = QFont::Normal);

// The label factory. Every label is plain text: data (dictations, notes,
// names, prompts, vendor or network messages) can never turn into markup,
// links or images. Use makeLabel for data and makeTextLabel for a text key.
QLabel* makeLabel(const QString& text, TextStyle style = TextStyle::body, ColorRole color = ColorRole::primary,
                  QWidget* parent = nullptr);
QLabel* makeTextLabel(const char* key, TextStyle style = TextStyle::body, ColorRole color = ColorRole::primary,
                      QWidget* parent = nullptr);
// Wrapping, selectable text for a data block (mouse and keyboard selection).
QLabel* makeSelectableLabel(const QString& text, TextStyle style = TextStyle::body, QWidget* parent = nullptr);

}  // namespace quilo::ui
