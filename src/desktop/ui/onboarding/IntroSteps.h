#pragma once

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

class QPushButton;

namespace quilo {
class OnboardingModel;
}

namespace quilo::ui {

class OnboardingTabBarBase;

// The greeting: the product's mark, a title and one button that starts the wizard.
// Object name of the button: "onboarding.getStarted".
class WelcomeStep : public QWidget {
    Q_OBJECT
public:
    explicit WelcomeStep(OnboardingModel& model, QWidget* parent = nullptr);
};

// How the three tools are used, three numbered cards per tool, switched by
// tabs ("setup.tab.0" to ".2"); the cards are "onboarding.card.1" to ".3".
class HowItWorksStep : public QWidget {
    Q_OBJECT
public:
    enum class Tool { dictation, notes, writingAssistant };
    struct Card {
        QString title;
        QString detail;
    };

    // The key caps name the keys of this machine ("Right Ctrl").
    struct Keys {
        QString dictation;
        QString noteChord;
    };

    HowItWorksStep(OnboardingModel& model, Keys keys, QWidget* parent = nullptr);
    Tool tool() const { return m_tool; }
    void setTool(Tool tool);
    static QList<Card> cards(Tool tool, const Keys& keys);
    // The row's change animation (ease-out, 150 ms) while it runs.
    QVariantAnimation* rowAnimation() const { return m_rowAnimation; }

private:
    void showCards();
    void animateRow();

    Keys m_keys;
    QPointer<QVariantAnimation> m_rowAnimation;

    OnboardingModel& m_model;
    Tool m_tool = Tool::dictation;
    OnboardingTabBarBase* m_tabs = nullptr;
    QWidget* m_cardRow = nullptr;
};

}  // namespace quilo::ui
