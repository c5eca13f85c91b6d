#pragma once

#include "desktop/ai/OllamaRecoveryModel.h"
#include "desktop/onboarding/EngineStepModel.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace quilo {
class OnboardingModel;
}

namespace quilo::ui {

class OnboardingFooter;

// The engine step. Choice screen: three cards ("onboarding.ai.ondevice",
// ".cloud", ".ollama"), a quality note ("onboarding.ai.quality") and the test
// status ("onboarding.ai.status"). Configure screen: the cloud or the Ollama
// pane of the engine settings, sharing this step's test state.
class AIEngineStep : public QWidget {
    Q_OBJECT
public:
    AIEngineStep(OnboardingModel& model, AISettings& settings, AIEngine& engine,
                 EngineStepModel::Availability availability,
                 std::function<OllamaRecoveryModel::Actions()> ollamaActions, QWidget* parent = nullptr);
    EngineStepModel& logic() { return m_logic; }

private:
    void refresh();
    void refreshChoice();
    void refreshConfigure();
    void buildPane();
    void showUnavailable();

    EngineStepModel m_logic;
    std::optional<EngineStepModel::Stage> m_shownStage;
    AISettings& m_settings;
    AIEngine& m_engine;
    std::function<OllamaRecoveryModel::Actions()> m_ollamaActions;
    QStackedWidget* m_screens = nullptr;
    QLayout* m_cards = nullptr;
    QVBoxLayout* m_note = nullptr;
    QVBoxLayout* m_status = nullptr;
    OnboardingFooter* m_choiceFooter = nullptr;
    QWidget* m_configureHeader = nullptr;
    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_pane = nullptr;
    OnboardingFooter* m_configureFooter = nullptr;
    bool m_paneBuilt = false;
    QPointer<QWidget> m_startFocus;  // where a new screen put the keyboard
};

}  // namespace quilo::ui
