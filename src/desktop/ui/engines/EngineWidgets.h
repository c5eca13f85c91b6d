#pragma once

#include "desktop/ui/common/TextStyle.h"

#include <QString>

class QLabel;
class QProgressBar;
class QWidget;

namespace quilo::ui {

// Small pieces the engine panes share, on the setup components. Texts are already looked up.

// A field's caption above its input.
QLabel* makeFieldLabel(const QString& text);
// An icon and a wrapping line: information (blue) or a warning (orange).
QWidget* makeNoteRow(const QString& text, bool warning, const QString& objectName);
// A closing note with a bullet, emphasised.
QWidget* makeBullet(const QString& text, const QString& objectName);
// "In use" with a green check.
QWidget* makeInUseLabel(const QString& objectName);
// A small busy indicator.
QProgressBar* makeSpinner(const QString& objectName);
QFont monospaceFont(int pixelSize);

}  // namespace quilo::ui
