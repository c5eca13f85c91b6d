#pragma once

#include "desktop/onboarding/LanguageStepModel.h"

#include <QWidget>

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quilo {
class OnboardingModel;
}

namespace quilo::ui {

// The language step: a grid of language chips ("onboarding.language.<code>",
// checked when it is the current language), a search once there are many
// ("onboarding.language.search", cleared by "onboarding.language.clear"), a
// section label and a footnote ("onboarding.language.section", ".footnote").
class LanguageStep : public QWidget {
    Q_OBJECT
public:
    LanguageStep(OnboardingModel& model, EngineSettings& engineSettings, ModelContext& context, SettingsManager& mirror,
                 QWidget* parent = nullptr);
    LanguageStepModel& logic() { return m_logic; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();

    OnboardingModel& m_model;
    LanguageStepModel m_logic;
    QWidget* m_header = nullptr;
    QWidget* m_search = nullptr;
    QLineEdit* m_query = nullptr;
    QPushButton* m_clear = nullptr;
    QLabel* m_section = nullptr;
    QWidget* m_grid = nullptr;    // the chips
    QWidget* m_scroll = nullptr;  // the scroll area around them
    QLabel* m_footnote = nullptr;
};

}  // namespace quilo::ui
