#pragma once

#include "desktop/ai/EngineTestState.h"
#include "intelligence/AppleIntelligenceAdapter.h"
#include "intelligence/LLMVendor.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

namespace quilo {

class AIEngine;
class AISettings;
class OnboardingModel;

// The engine step: the on-device model (tested and chosen from the cards), a
// cloud vendor or Ollama (configured on a second screen with the engine
// panes, which share this step's test state), or no engine at all.
//
// A connection test reports only while the choice it tested is still the one
// on screen: Back, Skip, another card or another vendor, or leaving the step,
// abandons it, so a late answer never stores a vendor the user left behind
// and never finishes the wizard. Main thread.
class EngineStepModel : public QObject {
    Q_OBJECT
public:
    enum class Stage { choice, configure };
    using Pane = LLMVendor::Pane;
    using Unavailability = AppleIntelligenceAdapter::Unavailability;
    using Availability = std::function<std::optional<Unavailability>()>;

    EngineStepModel(OnboardingModel& onboarding, AISettings& settings, AIEngine& engine, Availability availability = {},
                    QObject* parent = nullptr);
    ~EngineStepModel() override;

    Stage stage() const { return m_stage; }
    Pane pane() const { return m_pane; }
    LLMVendor cloudVendor() const { return m_cloudVendor; }
    std::optional<ConnectionTest> testResult() const { return m_testState.testResult(); }
    bool isTesting() const { return m_testState.isTesting(); }
    // Shared with the embedded panes.
    EngineTestState& testState() { return m_testState; }
    std::optional<Unavailability> onDeviceUnavailability() const { return m_unavailability; }
    bool onDeviceAvailable() const { return !m_unavailability; }
    bool isConfigured() const;
    AISettings& settings() const { return m_settings; }

    // "onboarding_finish" with the on-device card, else "onboarding_continue".
    const char* choicePrimaryKey() const;
    bool choicePrimaryEnabled() const { return !isTesting(); }
    bool configurePrimaryEnabled() const { return !isTesting() && isConfigured(); }
    // The information row under the cards, or none.
    const char* qualityNoteKey() const;

    // On showing: availability first, then the card of the stored vendor.
    void appear();
    // The application became active again.
    void refreshOnDeviceAvailability();
    // False when the on-device model is unavailable: the caller explains why.
    bool selectOnDevice();
    void selectPane(Pane pane);
    void setCloudVendor(LLMVendor vendor);
    void choosePrimary();
    void backFromChoice();
    void backFromConfigure();
    void finishFromConfigure();
    void skipSetup();
    // A pane's own test (what the panes run): on success the vendor becomes
    // the engine; the wizard stays.
    void testPane(LLMVendor vendor);

Q_SIGNALS:
    void changed();

private:
    void applySavedSelection();
    // The test in flight no longer speaks for what is on screen.
    void dropTest();
    static QCoro::Task<void> testAndFinish(QPointer<EngineStepModel> self, LLMVendor vendor,
                                           CancellationToken abandoned);

    OnboardingModel& m_onboarding;
    AISettings& m_settings;
    AIEngine& m_engine;
    Availability m_availability;
    Stage m_stage = Stage::choice;
    Pane m_pane = Pane::onDevice;
    LLMVendor m_cloudVendor = LLMVendor::anthropic;
    EngineTestState m_testState;
    std::optional<Unavailability> m_unavailability;
};

}  // namespace quilo
