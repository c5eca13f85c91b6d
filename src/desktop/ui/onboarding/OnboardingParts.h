#pragma once

#include "desktop/ui/common/ChoiceButton.h"

#include <QPushButton>

class QLabel;
class QLayout;

namespace quilo::ui {

// What the onboarding steps draw beyond the shared setup components.

// A rounded, pressable surface (a Whisper model's card), outlined in the
// accent colour while selected; a disabled one is dimmed and does nothing.
// Its checked state is the step's answer (setSelected): a press, Space or a
// screen reader's Toggle action only asks, as `clicked`.
class SelectableCard : public ChoiceButton<QPushButton> {
    Q_OBJECT
public:
    explicit SelectableCard(const QString& objectName, QWidget* parent = nullptr);
    void setSelected(bool selected);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The green "granted" mark of a permission row.
QLabel* makeGrantedLabel(const QString& objectName, QWidget* parent = nullptr);

// Replaces the subtitle of a setup header.
void setHeaderSubtitle(QWidget* header, const QString& text);

// A step that changes its screen in place (a stage) starts the new screen's
// keyboard walk as a new step does: on the first stop of its content, not on
// the footer that happens to come first. With `screen`, on a stop within it
// alone (the new screen, shown while the old one has not gone yet).
void restartFocus(QWidget* step, QWidget* screen = nullptr);

// Takes every item out of a layout; the widgets leave the tree at once and
// are deleted once any signal of theirs has returned.
void clearLayout(QLayout* layout);

}  // namespace quilo::ui
