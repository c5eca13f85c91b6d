#pragma once

#include "desktop/onboarding/EngineStepModel.h"

#include <QPointer>
#include <QWidget>

class QComboBox;
class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace quilo {
class OnboardingModel;
}

namespace quilo::ui {

class OnboardingCard;
class OnboardingFooter;

// The engine step. Choice screen: three cards ("onboarding.ai.ondevice",
// ".cloud", ".ollama"), a quality note ("onboarding.ai.quality") and the
// test status ("onboarding.ai.status"). Configure screen: the cloud form
// (provider "onboarding.ai.vendor", fields "onboarding.ai.field.<id>") or the
// Ollama form ("onboarding.ai.ollamaModel", "onboarding.ai.ollamaRefresh"),
// each with "onboarding.ai.test" and its result "onboarding.ai.testResult".
class AIEngineStep : public QWidget {
    Q_OBJECT
public:
    AIEngineStep(OnboardingModel& model, AISettings& settings, AIEngine& engine, EngineStepModel::Availability availability,
                 QWidget* parent = nullptr);
    EngineStepModel& logic() { return m_logic; }

private:
    void refresh();
    void refreshChoice();
    void refreshConfigure();
    void buildPane();
    void buildCloudFields();
    void showUnavailable();
    void runPaneTest();
    void loadOllamaModels();

    EngineStepModel m_logic;
    AISettings& m_settings;
    QStackedWidget* m_screens = nullptr;
    OnboardingCard* m_onDevice = nullptr;
    OnboardingCard* m_cloud = nullptr;
    OnboardingCard* m_ollama = nullptr;
    QVBoxLayout* m_note = nullptr;
    QVBoxLayout* m_status = nullptr;
    OnboardingFooter* m_choiceFooter = nullptr;
    QLabel* m_configureTitle = nullptr;
    QLabel* m_configureSubtitle = nullptr;
    QVBoxLayout* m_pane = nullptr;
    QVBoxLayout* m_fields = nullptr;
    QComboBox* m_ollamaModels = nullptr;
    QLabel* m_ollamaMessage = nullptr;
    QLabel* m_testResult = nullptr;
    QPointer<QWidget> m_testButton;
    OnboardingFooter* m_configureFooter = nullptr;
    std::optional<EngineStepModel::Stage> m_builtFor;
};

}  // namespace quilo::ui
