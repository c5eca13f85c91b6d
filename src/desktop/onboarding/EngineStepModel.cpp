/*
 * Keeps the choice of AI engine and takes it to the end of the step by one of two ways. On the
 * on-device pane choosePrimary() runs testAndFinish(), which stores the vendor and advances the
 * wizard if the test succeeds. The other panes move to the configure stage, where testPane() runs
 * a test on the shared test state and finishFromConfigure() advances once the engine is
 * configured. Picking a card or another vendor, Back and Skip call dropTest() first, which cancels
 * the token that a running testAndFinish() checks.
 */
#include "desktop/onboarding/EngineStepModel.h"

#include "core/Log.h"
#include "desktop/ai/AIEngine.h"
#include "desktop/ai/AISettings.h"
#include "desktop/onboarding/OnboardingModel.h"

namespace quilo {

EngineStepModel::EngineStepModel(OnboardingModel& onboarding, AISettings& settings, AIEngine& engine,
                                 Availability availability, QObject* parent)
    : QObject(parent), m_onboarding(onboarding), m_settings(settings), m_engine(engine),
      m_availability(availability ? std::move(availability)
                                  : Availability([] { return AppleIntelligenceAdapter::availability(); }))
{
    connect(&engine, &AIEngine::isConfiguredChanged, this, &EngineStepModel::changed);
    connect(&m_testState, &EngineTestState::changed, this, &EngineStepModel::changed);
}

EngineStepModel::~EngineStepModel()
{
    // Leaving the step leaves its test behind.
    m_testState.abandon();
}

bool EngineStepModel::isConfigured() const { return m_engine.isConfigured(); }

const char* EngineStepModel::choicePrimaryKey() const
{
    return m_pane == Pane::onDevice ? "onboarding_finish" : "onboarding_continue";
}

// Null means no row, as for the cloud pane or for the on-device pane while its model is
// unavailable.
const char* EngineStepModel::qualityNoteKey() const
{
    if (m_pane == Pane::onDevice && onDeviceAvailable()) return "onboarding_ai_quality_apple";
    if (m_pane == Pane::ollama) return "onboarding_ai_quality_ollama";
    return nullptr;
}

void EngineStepModel::appear()
{
    refreshOnDeviceAvailability();
    applySavedSelection();
}

void EngineStepModel::refreshOnDeviceAvailability()
{
    m_unavailability = m_availability();
    // Availability can be lost while the application is in the background, so the selection moves
    // off a card that can no longer be used. The opposite change does not move it back.
    if (m_unavailability && m_pane == Pane::onDevice) m_pane = Pane::cloud;
    Q_EMIT changed();
}

void EngineStepModel::applySavedSelection()
{
    if (const auto saved = m_settings.vendor()) {
        m_pane = saved->pane();
        // Only a cloud vendor is copied; with Ollama or the on-device model stored, the cloud pane
        // keeps the vendor it had.
        if (m_pane == Pane::cloud) m_cloudVendor = *saved;
    } else {
        m_pane = onDeviceAvailable() ? Pane::onDevice : Pane::cloud;
    }
    Q_EMIT changed();
}

bool EngineStepModel::selectOnDevice()
{
    // Asked again at the click, since the answer from appear() may be out of date. On a refusal
    // the pane, the last result and a running test stay as they were.
    m_unavailability = m_availability();
    if (m_unavailability) {
        Q_EMIT changed();
        return false;
    }
    dropTest();
    m_pane = Pane::onDevice;
    m_testState.setTestResult(std::nullopt);
    Q_EMIT changed();
    return true;
}

void EngineStepModel::selectPane(Pane pane)
{
    dropTest();
    m_pane = pane;
    m_testState.setTestResult(std::nullopt);
    Q_EMIT changed();
}

void EngineStepModel::setCloudVendor(LLMVendor vendor)
{
    // Choosing the same vendor again must not throw away its running test or its result.
    if (vendor == m_cloudVendor) return;
    dropTest();
    m_cloudVendor = vendor;
    m_testState.setTestResult(std::nullopt);
    Q_EMIT changed();
}

void EngineStepModel::choosePrimary()
{
    if (!choicePrimaryEnabled()) return;
    if (m_pane == Pane::onDevice) {
        dropTest();
        m_testState.setTestResult(std::nullopt);
        m_testState.setTesting(true);
        // The token is fetched after dropTest(), so it belongs to this test and not to the one
        // just abandoned.
        testAndFinish(QPointer<EngineStepModel>(this), LLMVendor::appleIntelligence, m_testState.abandonment());
        return;
    }
    m_stage = Stage::configure;
    Q_EMIT changed();
}

void EngineStepModel::backFromChoice()
{
    dropTest();
    m_onboarding.goBack();
}

void EngineStepModel::backFromConfigure()
{
    dropTest();
    m_stage = Stage::choice;
    Q_EMIT changed();
}

void EngineStepModel::finishFromConfigure()
{
    if (!configurePrimaryEnabled()) return;
    m_onboarding.advance();
}

void EngineStepModel::skipSetup()
{
    dropTest();
    log(LogCategory::ai).info("Onboarding: AI setup skipped");
    m_onboarding.skipAI(m_settings);
}

void EngineStepModel::testPane(LLMVendor vendor)
{
    if (isTesting()) return;
    // Unlike testAndFinish(), this does not advance the wizard; the user does that through
    // finishFromConfigure().
    startConnectionTest(vendor, m_testState, m_settings, m_engine);
}

void EngineStepModel::dropTest() { m_testState.abandon(); }

// Static, with a QPointer in place of `this`, because the step can be destroyed while the test is
// awaited.
QCoro::Task<void> EngineStepModel::testAndFinish(QPointer<EngineStepModel> self, LLMVendor vendor,
                                                 CancellationToken abandoned)
{
    auto testing = self->m_engine.testConnection(vendor, abandoned);
    const ConnectionTest result = co_await testing;
    // Gone, or the user has moved on: this answer is for a choice no longer on screen.
    if (!self || abandoned.isCancelled()) co_return;
    if (!result.isOk()) {
        self->m_testState.setTestResult(result);
        self->m_testState.setTesting(false);
        co_return;
    }
    // The vendor is stored before advance(), which ends the wizard from this step, so whoever
    // hears of the end finds the choice in place.
    self->m_settings.setVendor(vendor);
    self->m_testState.setTesting(false);
    // The signals raised by the two lines above may have moved the wizard; advancing from another
    // step would mark the wrong one as completed.
    if (self->m_onboarding.step() == OnboardingStep::aiEngine) self->m_onboarding.advance();
}

}  // namespace quilo
