#include "desktop/onboarding/EngineStepModel.h"

#include "core/Log.h"
#include "desktop/ai/AIEngine.h"
#include "desktop/ai/AISettings.h"
#include "desktop/onboarding/OnboardingModel.h"

namespace quilo {

EngineStepModel::EngineStepModel(OnboardingModel& onboarding, AISettings& settings, AIEngine& engine, Availability availability,
                                 QObject* parent)
    : QObject(parent), m_onboarding(onboarding), m_settings(settings), m_engine(engine),
      m_availability(availability ? std::move(availability) : Availability([] { return AppleIntelligenceAdapter::availability(); }))
{
    connect(&engine, &AIEngine::isConfiguredChanged, this, &EngineStepModel::changed);
}

EngineStepModel::~EngineStepModel()
{
    if (m_cancel) m_cancel->cancel();
}

bool EngineStepModel::isConfigured() const { return m_engine.isConfigured(); }

const char* EngineStepModel::choicePrimaryKey() const
{
    return m_pane == Pane::onDevice ? "onboarding_finish" : "onboarding_continue";
}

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
    if (m_unavailability && m_pane == Pane::onDevice) m_pane = Pane::cloud;
    Q_EMIT changed();
}

void EngineStepModel::applySavedSelection()
{
    if (const auto saved = m_settings.vendor()) {
        m_pane = saved->pane();
        if (m_pane == Pane::cloud) m_cloudVendor = *saved;
    } else {
        m_pane = onDeviceAvailable() ? Pane::onDevice : Pane::cloud;
    }
    Q_EMIT changed();
}

bool EngineStepModel::selectOnDevice()
{
    m_unavailability = m_availability();
    if (m_unavailability) {
        Q_EMIT changed();
        return false;
    }
    dropTest();
    m_pane = Pane::onDevice;
    m_testResult.reset();
    Q_EMIT changed();
    return true;
}

void EngineStepModel::selectPane(Pane pane)
{
    dropTest();
    m_pane = pane;
    m_testResult.reset();
    Q_EMIT changed();
}

void EngineStepModel::setCloudVendor(LLMVendor vendor)
{
    if (vendor == m_cloudVendor) return;
    dropTest();
    m_cloudVendor = vendor;
    m_testResult.reset();
    Q_EMIT changed();
}

void EngineStepModel::choosePrimary()
{
    if (!choicePrimaryEnabled()) return;
    if (m_pane == Pane::onDevice) {
        startTest(LLMVendor::appleIntelligence, true);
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
    if (m_isTesting) return;
    startTest(vendor, false);
}

void EngineStepModel::setTesting(bool testing)
{
    m_isTesting = testing;
    Q_EMIT changed();
}

void EngineStepModel::dropTest()
{
    ++m_test;
    if (m_cancel) {
        m_cancel->cancel();
        m_cancel.reset();
    }
    if (m_isTesting) setTesting(false);
}

void EngineStepModel::startTest(LLMVendor vendor, bool finishOnSuccess)
{
    dropTest();
    const quint64 generation = m_test;
    m_cancel.emplace();
    m_testResult.reset();
    setTesting(true);
    runTest(QPointer<EngineStepModel>(this), generation, vendor, finishOnSuccess, m_cancel->token());
}

QCoro::Task<void> EngineStepModel::runTest(QPointer<EngineStepModel> self, quint64 generation, LLMVendor vendor, bool finishOnSuccess,
                                           CancellationToken cancel)
{
    auto testing = self->m_engine.testConnection(vendor, cancel);
    const ConnectionTest result = co_await testing;
    // Gone, or the user has moved on: this answer is for a choice no longer on screen.
    if (!self || generation != self->m_test) co_return;
    self->m_cancel.reset();
    self->m_isTesting = false;
    if (!result.isOk()) {
        self->m_testResult = result;
        Q_EMIT self->changed();
        co_return;
    }
    self->m_settings.setVendor(vendor);
    if (finishOnSuccess) {
        Q_EMIT self->changed();
        if (self->m_onboarding.step() == OnboardingStep::aiEngine) self->m_onboarding.advance();
        co_return;
    }
    self->m_testResult = result;
    Q_EMIT self->changed();
}

}  // namespace quilo
