#pragma once

#include "desktop/ui/common/Accessibility.h"

#include <QAbstractButton>
#include <QSignalBlocker>

namespace quilo::ui {

// A checkable button that shows one choice of a screen (a card, a tab): it is
// checked while the screen says it is the chosen one (setChoice). A click,
// Space or a screen reader's Toggle action only ask for it, as `clicked`; the
// screen answers with setChoice on every button of the choice, so exactly one
// stays checked. Screen readers hear a radio button; Return goes on to the
// window (see announceAsChoice).
template <typename Button>
class ChoiceButton : public Button {
public:
    explicit ChoiceButton(QWidget* parent = nullptr) : Button(parent) { askOnToggle(); }
    explicit ChoiceButton(const QString& text, QWidget* parent = nullptr) : Button(parent)
    {
        askOnToggle();
        Button::setText(text);
    }

    void setChoice(bool chosen)
    {
        m_answering = true;
        Button::setChecked(chosen);
        m_answering = false;
    }

protected:
    // A press leaves the mark to the screen's answer.
    void nextCheckState() override {}

private:
    void askOnToggle()
    {
        announceAsChoice(this);
        Button::setCheckable(true);
        QObject::connect(this, &QAbstractButton::toggled, this, [this](bool) {
            if (m_answering) return;
            // Turned from outside (a screen reader's Toggle): back to the
            // screen's state, and asked like a press.
            {
                const QSignalBlocker quiet(this);
                Button::setChecked(!Button::isChecked());
            }
            Q_EMIT this->clicked(Button::isChecked());
        });
    }

    bool m_answering = false;
};

}  // namespace quilo::ui
