#pragma once

#include <QWidget>

class QPushButton;

namespace quilo {
class OnboardingModel;
}

namespace quilo::ui {

class OnboardingFooter;

// The greeting: the product's mark, a title and one button that starts the wizard.
// Object name of the button: "onboarding.getStarted".
class WelcomeStep : public QWidget {
    Q_OBJECT
public:
    explicit WelcomeStep(OnboardingModel& model, QWidget* parent = nullptr);
};

// How the three tools are used, three numbered cards per tool, switched by
// tabs ("onboarding.tab.dictation", ".notes", ".writing"); the cards are
// "onboarding.card.1" to ".3" with ".title" and ".detail" labels.
class HowItWorksStep : public QWidget {
    Q_OBJECT
public:
    enum class Tool { dictation, notes, writingAssistant };
    struct Card {
        QString title;
        QString detail;
    };

    explicit HowItWorksStep(OnboardingModel& model, QWidget* parent = nullptr);
    Tool tool() const { return m_tool; }
    void setTool(Tool tool);
    static QList<Card> cards(Tool tool);

private:
    void showCards();

    OnboardingModel& m_model;
    Tool m_tool = Tool::dictation;
    QList<QPushButton*> m_tabs;
    QWidget* m_cardRow = nullptr;
};

}  // namespace quilo::ui
