#pragma once

#include "desktop/onboarding/TranscriptionStepModel.h"

#include <QWidget>
#include <optional>

class QStackedWidget;
class QVBoxLayout;

namespace quilo {
class OnboardingModel;
}

namespace quilo::ui {

class OnboardingFooter;

// The transcription step: two engine cards ("onboarding.engine.apple",
// "onboarding.engine.whisper"), then for Whisper the model list
// ("onboarding.model.<id>", with ".progress" while downloading), a memory
// chip ("onboarding.memoryChip") and a status line ("onboarding.status").
class TranscriptionStep : public QWidget {
    Q_OBJECT
public:
    TranscriptionStep(OnboardingModel& model, TranscriptionStepServices services, QWidget* parent = nullptr);
    TranscriptionStepModel& logic() { return m_logic; }

private:
    void refresh();
    void refreshEngineStage();
    void refreshModelStage();
    QWidget* makeStatus() const;
    // Puts the status line for the phase into `area`, unless it already
    // shows that one: a screen reader reads it out once, as it appears.
    void showStatus(QVBoxLayout* area);

    TranscriptionStepModel m_logic;
    std::optional<TranscriptionStepModel::Stage> m_shownStage;
    QStackedWidget* m_stages = nullptr;
    QLayout* m_engineCards = nullptr;
    QVBoxLayout* m_engineStatus = nullptr;
    OnboardingFooter* m_engineFooter = nullptr;
    QVBoxLayout* m_modelList = nullptr;
    QVBoxLayout* m_modelStatus = nullptr;
    OnboardingFooter* m_modelFooter = nullptr;
};

}  // namespace quilo::ui
