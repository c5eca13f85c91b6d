#pragma once

#include <QPushButton>

class QLabel;
class QLayout;

namespace quilo::ui {

// What the onboarding steps draw beyond the shared setup components.

// A rounded, pressable surface (a Whisper model's card), outlined in the
// accent colour while selected; a disabled one is dimmed and does nothing.
class SelectableCard : public QPushButton {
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

// Takes every item out of a layout; the widgets leave the tree at once and
// are deleted once any signal of theirs has returned.
void clearLayout(QLayout* layout);

}  // namespace quilo::ui
