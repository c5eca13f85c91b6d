#pragma once

#include "desktop/ui/common/TextStyle.h"

#include <QLabel>
#include <QString>
#include <QTextEdit>
#include <functional>

class QAbstractScrollArea;
class QScrollArea;
class QLineEdit;
class QPlainTextEdit;

class QFrame;
class QPushButton;
class QAbstractItemView;
class QModelIndex;

namespace quilo::ui {

// Object names. Every control a test or an accessibility tool drives carries
// one, "<page>.<part>" in lower camel case ("history.search",
// "notes.detail.delete"); the page headers list theirs.

// `label` names `field`: a screen reader says its text for the field, and
// the label's mnemonic (if any) leads to it.
void labelField(QLabel* label, QWidget* field);

// Marks `field` as a search: a magnifying glass at its start. `name` names
// the field and the glass (which a screen reader meets as a button of its own),
// and the clear button, when the field has one (set it up first), is named too.
void markSearchField(QLineEdit* field, const QString& name);

// A picture that only decorates what stands beside it (a symbol before a
// title, a mark before a message that says the same): a screen reader
// passes over it as over the layout around it, not as an image without a
// name. A picture that says something of its own is a named QLabel instead.
class Decoration : public QLabel {
    Q_OBJECT
public:
    explicit Decoration(QWidget* parent = nullptr);
    Decoration(const QPixmap& picture, QWidget* parent = nullptr);
};

// A one-pixel line in the separator colour.
QFrame* makeDivider(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

// The look of a multi-line text field: `fill` inside an edge that shows as a
// one-line field's does (the boundary colour: 3:1 from the window and from
// the fill), `padding` pixels inside the edge, and the focus ring in place of
// the edge while it has the focus.
void styleTextArea(QPlainTextEdit* field, ColorRole fill, int padding);

// The "nothing selected" text of a detail pane: a text key in title font and
// tertiary colour, centred in all the room it gets.
QLabel* makePlaceholder(const char* key, QWidget* parent = nullptr);

// Button looks. Bordered is the desktop's ordinary push button; prominent is
// filled with the accent colour; destructive draws its text in red. Small
// uses the smaller control size.
enum class ButtonStyle { bordered, prominent, destructive, plain };
QPushButton* makeButton(const char* key, const QString& icon, ButtonStyle style, const QString& objectName,
                        QWidget* parent = nullptr, bool small = false);
// Buttons that share a row take one height, the tallest one's (the accent
// fill of a prominent button is drawn taller than the desktop's own button).
void giveOneHeight(const QList<QPushButton*>& buttons);

// One line of plain text that ends in an ellipsis where it does not fit,
// instead of being cut through a glyph. `text()` stays the whole text; line
// breaks in it show as spaces. It asks for no width of its own.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    // What is painted at the current width (its lines joined by line breaks).
    QString shownText() const;
    // Wraps onto as many as `lines` lines (between words where it can); the
    // last one takes the rest of the text, cut as the elide mode says; it
    // grows as tall as it needs.
    void setMaximumLines(int lines);
    // Where the ellipsis goes (the end by default; the middle keeps names
    // that share their start apart).
    void setElideMode(Qt::TextElideMode mode);
    // Shorter forms of the same text, longest first: the first that fits is
    // shown whole before the last is cut.
    void setShorterTexts(const QStringList& texts);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList shownLines(int width) const;
    Qt::TextElideMode m_elideMode = Qt::ElideRight;
    QStringList m_shorter;
    int m_maxLines = 1;
};
QLabel* makeElidedLabel(const QString& text, TextStyle style = TextStyle::body, ColorRole color = ColorRole::primary,
                        QWidget* parent = nullptr);

// The lines of `text` wrapped in `width` as a label would wrap it, at most
// `maxLines` (one at least, empty for no text): the last one kept takes the
// rest of the text and is cut with an ellipsis where `lastLine` says (at its
// end by default) when it does not fit. `leftOver` says whether the text
// needed more lines than that.
QStringList wrapToLines(const QString& text, const QFont& font, int width, int maxLines, bool* leftOver = nullptr,
                        Qt::TextElideMode lastLine = Qt::ElideRight);

// The same lines joined by line breaks; a text that fits is returned as it is.
QString elideToLines(const QString& text, const QFont& font, int width, int maxLines);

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

// A list that a click chooses from chooses from the current row on Return,
// Enter or Space as well, and gives the first row that can be chosen the
// focus mark when the keyboard enters it with nothing current. `choosable`
// tells rows from headers. The list has a current row (what a screen reader
// calls its focused row) only while it has the focus; when the focus comes
// back the keyboard is on the chosen row again, or on the row it left.
void chooseOnKeys(QAbstractItemView* view, std::function<bool(const QModelIndex&)> choosable,
                  std::function<void(const QModelIndex&)> choose);

// A scrolling page or pane that the keyboard can hold (so that its arrow
// keys, Page Up/Down, Home and End scroll it): while it has the focus it
// wears the focus ring around its edge. `name` is what a screen reader says
// of it.
void keyboardScrolling(QAbstractScrollArea* area, const QString& name);

// A scrolling page or pane around controls: no Tab stop of its own. Tab goes
// through its controls and it scrolls to the one with the focus, however the
// keys brought it there; Page Up and Page Down from them scroll it. `name` is what a screen reader says of it.
void scrollsWithItsControls(QScrollArea* area, const QString& name);

// While `host` is narrower than `width`, the buttons show their icons alone
// (their texts move to the tooltips), so that a row of actions still fits.
void iconOnlyBelow(QWidget* host, int width, const QList<QPushButton*>& buttons);

// Clears the clipboard and puts `text` on it as plain text.
void copyPlainText(const QString& text);

}  // namespace quilo::ui
