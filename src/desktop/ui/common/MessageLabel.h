#pragma once

#include "desktop/ui/common/Palette.h"
#include "desktop/ui/common/TextStyle.h"

#include <QLabel>

namespace quilo::ui {

// The one way the program shows a message that answers the user: a failure,
// a notice, a status line, work under way. A screen reader reads it out, as
// an alert, as it appears (when it is shown, or its window or page is) and
// again whenever its text changes while it is shown, without the focus
// moving. Plain text. A label that tells the user something must be one of
// these; tests look for labels that say a message and are not.
class MessageLabel : public QLabel {
    Q_OBJECT
public:
    explicit MessageLabel(const QString& text = {}, QWidget* parent = nullptr);

    // Says `text` (read out again while shown, as any new text is: the
    // label tells the change); hidden while `text` is empty.
    void showMessage(const QString& text);
};

// A message label in the look of makeLabel(): plain text in `style` and
// `color`, wrapped.
MessageLabel* makeMessageLabel(const QString& text, TextStyle style = TextStyle::body,
                               ColorRole color = ColorRole::primary, QWidget* parent = nullptr);

}  // namespace quilo::ui
