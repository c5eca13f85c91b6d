/*
 * Moves the wizard through its steps and records which ones are completed and whether it has
 * ended. The order comes from one list, and nextStep() and previousStep() go round the language
 * step when the chosen model knows only English. advance() marks the current step and moves on;
 * where no next step exists, it calls finish(), which stores the completion and raises the
 * finished flag. The setters signal only real changes, so repeated calls are harmless.
 */
#include "desktop/onboarding/OnboardingModel.h"

#include "core/Log.h"
#include "desktop/ai/AISettings.h"
#include "desktop/model/AppSettings.h"
#include "desktop/model/EngineSettings.h"
#include "desktop/model/ModelContext.h"
#include "desktop/model/SettingsActions.h"

namespace quilo {

const QList<OnboardingStep>& OnboardingSteps::all()
{
    // A step's position here must equal its enum value: fromRawValue() uses the number as an
    // index, and the neighbours are found by adding or subtracting 1.
    static const QList<OnboardingStep> steps{OnboardingStep::welcome,       OnboardingStep::howItWorks,
                                             OnboardingStep::microphone,    OnboardingStep::accessibility,
                                             OnboardingStep::transcription, OnboardingStep::language,
                                             OnboardingStep::aiEngine};
    return steps;
}

std::optional<OnboardingStep> OnboardingSteps::fromRawValue(int raw)
{
    if (raw < 0 || raw >= all().size()) return std::nullopt;
    return all().at(raw);
}

OnboardingModel::EnglishOnlyRule OnboardingModel::englishOnlyRule(const EngineSettings& settings)
{
    // The settings are held by reference and must outlive the rule. They are read at each call, so
    // going back and picking another model changes the route.
    return [&settings] {
        return settings.engine() == TranscriptionEngine::whisper && settings.whisperVariant().isEnglishOnly;
    };
}

OnboardingModel::OnboardingModel(ModelContext* context, EnglishOnlyRule englishOnly, QObject* parent)
    : QObject(parent), m_context(context),
      m_englishOnly(englishOnly ? std::move(englishOnly) : englishOnlyRule(EngineSettings::shared()))
{}

void OnboardingModel::setStep(OnboardingStep step)
{
    if (step == m_step) return;
    m_step = step;
    Q_EMIT stepChanged();
}

bool OnboardingModel::skipsLanguageStep() const { return m_englishOnly(); }

std::optional<OnboardingStep> OnboardingModel::nextStep(OnboardingStep from) const
{
    if (from == OnboardingStep::transcription)
        return skipsLanguageStep() ? OnboardingStep::aiEngine : OnboardingStep::language;
    // From the AI step, at position 6, this asks for 7, which is outside the list; the empty
    // result makes advance() finish.
    return OnboardingSteps::fromRawValue(int(from) + 1);
}

std::optional<OnboardingStep> OnboardingModel::previousStep(OnboardingStep from) const
{
    if (from == OnboardingStep::aiEngine)
        return skipsLanguageStep() ? OnboardingStep::transcription : OnboardingStep::language;
    // From the welcome step this asks for -1 and gets nothing, so goBack() stays there.
    return OnboardingSteps::fromRawValue(int(from) - 1);
}

void OnboardingModel::markCompleted(OnboardingStep step)
{
    if (m_completed.contains(step)) return;
    m_completed.insert(step);
    Q_EMIT completedChanged();
}

void OnboardingModel::advance()
{
    markCompleted(m_step);
    if (const auto next = nextStep(m_step))
        setStep(*next);
    else
        finish();
}

void OnboardingModel::skipAI(AISettings& settings)
{
    // A call that arrives on another step must not clear the stored vendor.
    if (m_step != OnboardingStep::aiEngine) return;
    settings.setVendor(std::nullopt);
    if (const auto next = nextStep(m_step))
        setStep(*next);
    else
        finish();
}

void OnboardingModel::goBack()
{
    if (const auto previous = previousStep(m_step)) setStep(*previous);
}

void OnboardingModel::finish()
{
    // advance() has already marked the step, which makes this a no-op; after skipAI() it is what
    // marks the AI step.
    markCompleted(m_step);
    // A refused save is logged by the action and said; the wizard ends all the
    // same: what was chosen is in use, only the next start asks again.
    if (m_context) {
        auto stored = SettingsActions(*m_context, nullptr)
                          .completeOnboarding("OnboardingModel.finish: failed to persist completion - {}");
        if (!stored) Q_EMIT completionNotStored(stored.error());
    }
    setFinished(true);
}

void OnboardingModel::restart()
{
    if (!m_isFinished) return;
    setStep(OnboardingStep::welcome);
    if (!m_completed.isEmpty()) {
        m_completed.clear();
        Q_EMIT completedChanged();
    }
    // Lowered last, so that listeners find the wizard at the welcome step with no completed steps.
    // The completion stored by finish() is not touched.
    setFinished(false);
}

void OnboardingModel::setFinished(bool finished)
{
    if (finished == m_isFinished) return;
    m_isFinished = finished;
    Q_EMIT isFinishedChanged();
}

}  // namespace quilo
