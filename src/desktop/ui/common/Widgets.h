#pragma once

#include "desktop/ui/common/TextStyle.h"

#include <QString>
#include <QTextEdit>

class QFrame;
class QLabel;
class QPushButton;

namespace quilo::ui {

// Object names. Every control a test or an accessibility tool drives carries
// one, "<page>.<part>" in lower camel case ("history.search",
// "notes.detail.delete"); the page headers list theirs.

// A one-pixel line in the separator colour.
QFrame* makeDivider(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

// The "nothing selected" text of a detail pane: a text key in title font and
// tertiary colour, centred in all the room it gets.
QLabel* makePlaceholder(const char* key, QWidget* parent = nullptr);

// Button looks. Bordered is the desktop's ordinary push button; prominent is
// filled with the accent colour; destructive draws its text in red. Small
// uses the smaller control size.
enum class ButtonStyle { bordered, prominent, destructive, plain };
QPushButton* makeButton(const char* key, const QString& icon, ButtonStyle style, const QString& objectName,
                        QWidget* parent = nullptr, bool small = false);

// A block of data text (a dictation, a note): plain text only, wrapping
// anywhere a line must break, selectable, read-only. `fitContent` makes it
// exactly as tall as its text (for use inside a scroll area); otherwise it
// scrolls itself.
class DataTextView : public QTextEdit {
    Q_OBJECT
public:
    explicit DataTextView(const QString& text, bool fitContent, QWidget* parent = nullptr);

    QString text() const { return toPlainText(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitHeight();
    bool m_fitContent;
};

// Clears the clipboard and puts `text` on it as plain text.
void copyPlainText(const QString& text);

}  // namespace quilo::ui
