#pragma once

#include "desktop/onboarding/TranscriptionStepModel.h"

#include <QWidget>
#include <optional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QStackedWidget;
class QVBoxLayout;

namespace quilo {
class OnboardingModel;
}

namespace quilo::ui {

class OnboardingEngineCard;
class OnboardingFooter;
class SelectableCard;

// The transcription step: two engine cards ("onboarding.engine.apple",
// "onboarding.engine.whisper"), then for Whisper the model list
// ("onboarding.model.<id>", with ".progress" while downloading), a memory
// chip ("onboarding.memoryChip") and a status line ("onboarding.status").
// The cards are made once and brought up to date in place as the step's
// state changes (a download's progress several times a second), so that the
// keyboard and a screen reader stay on the card they are on.
class TranscriptionStep : public QWidget {
    Q_OBJECT
public:
    TranscriptionStep(OnboardingModel& model, TranscriptionStepServices services, QWidget* parent = nullptr);
    TranscriptionStepModel& logic() { return m_logic; }

private:
    // A model's card and the parts of it that change.
    struct ModelCard {
        WhisperVariant variant;
        SelectableCard* card = nullptr;
        QLabel* radio = nullptr;
        QHBoxLayout* nameRow = nullptr;
        QLabel* downloaded = nullptr;  // while the model is on disk
        QVBoxLayout* texts = nullptr;
        QWidget* progress = nullptr;  // the bar with its padding, while this model downloads
        QProgressBar* bar = nullptr;
        QVBoxLayout* right = nullptr;
        QLabel* memory = nullptr;  // the memory it needs, or the tag of a locked model
        bool lockedShown = false;
        QLabel* percent = nullptr;  // while this model downloads
        std::optional<bool> activeShown;
    };

    void refresh();
    void makeEngineCards();
    void refreshEngineStage();
    void makeModelCards();
    void refreshModelCard(ModelCard& card);
    void refreshModelStage();
    QWidget* makeStatus() const;
    // Puts the status line for the phase into `area`, unless it already
    // shows that one: a screen reader reads it out once, as it appears.
    void showStatus(QVBoxLayout* area);

    TranscriptionStepModel m_logic;
    std::optional<TranscriptionStepModel::Stage> m_shownStage;
    QStackedWidget* m_stages = nullptr;
    QLayout* m_engineCards = nullptr;
    OnboardingEngineCard* m_appleCard = nullptr;
    OnboardingEngineCard* m_whisperCard = nullptr;
    QVBoxLayout* m_engineStatus = nullptr;
    OnboardingFooter* m_engineFooter = nullptr;
    QVBoxLayout* m_modelList = nullptr;
    std::vector<ModelCard> m_modelCards;
    QVBoxLayout* m_modelStatus = nullptr;
    OnboardingFooter* m_modelFooter = nullptr;
};

}  // namespace quilo::ui
