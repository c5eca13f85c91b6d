#pragma once

#include "desktop/ui/common/TextStyle.h"

#include <QList>
#include <QPointer>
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

// Keeps the keyboard focus in a pane's test row while its buttons turn off,
// hide or trade places (a test starts or ends). Left alone, Qt hands the focus
// to the next field and selects its text, so the next key press would erase a
// stored address. Made before the row changes; when it goes, the focus is on
// the first of `buttons` that can take it, else on the pane itself.
class TestRowFocus {
public:
    TestRowFocus(QWidget* pane, QList<QWidget*> buttons);
    ~TestRowFocus();
    TestRowFocus(const TestRowFocus&) = delete;
    TestRowFocus& operator=(const TestRowFocus&) = delete;

private:
    QPointer<QWidget> m_pane;
    QList<QPointer<QWidget>> m_buttons;
    bool m_held = false;
};

}  // namespace quilo::ui
