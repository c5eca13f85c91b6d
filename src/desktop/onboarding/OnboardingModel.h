#pragma once

#include "desktop/model/StoreTypes.h"

#include <QObject>
#include <QSet>
#include <functional>
#include <optional>

namespace quilo {

class AISettings;
class EngineSettings;
class ModelContext;

// The seven steps of the first-run wizard; the value is the step's position.
enum class OnboardingStep { welcome = 0, howItWorks, microphone, accessibility, transcription, language, aiEngine };

inline size_t qHash(OnboardingStep step, size_t seed = 0) { return ::qHash(int(step), seed); }

namespace OnboardingSteps {
// Every step, in the wizard's order.
const QList<OnboardingStep>& all();
// The step at a position (0 to 6), else none.
std::optional<OnboardingStep> fromRawValue(int raw);
inline int rawValue(OnboardingStep step) { return int(step); }
}  // namespace OnboardingSteps

// Where the first-run wizard stands: the step on screen, the steps passed, and
// whether it has finished. It owns the step order and the rule that passes
// over the language step, and it records completion in the settings record.
// Main thread.
class OnboardingModel : public QObject {
    Q_OBJECT
public:
    // Whether the chosen transcription model understands English only; read
    // afresh whenever the wizard moves next to the language step.
    using EnglishOnlyRule = std::function<bool()>;

    // `context` may be null: then finishing stores nothing. The rule defaults
    // to the shared engine settings.
    explicit OnboardingModel(ModelContext* context, EnglishOnlyRule englishOnly = {}, QObject* parent = nullptr);

    // The rule over a given engine settings object.
    static EnglishOnlyRule englishOnlyRule(const EngineSettings& settings);

    OnboardingStep step() const { return m_step; }
    void setStep(OnboardingStep step);
    // The steps left forward; it only grows (until a restart).
    const QSet<OnboardingStep>& completed() const { return m_completed; }
    bool isFinished() const { return m_isFinished; }
    ModelContext* modelContext() const { return m_context; }

    // The language step is passed over for an English-only Whisper model.
    bool skipsLanguageStep() const;
    std::optional<OnboardingStep> nextStep(OnboardingStep from) const;
    std::optional<OnboardingStep> previousStep(OnboardingStep from) const;

    // Marks the current step passed and shows the next, or finishes after the last.
    void advance();
    // On the engine step only: clears the chosen vendor, then finishes.
    void skipAI(AISettings& settings);
    // The Back of every step: the previous step, when there is one.
    void goBack();
    // A finished model starts again from the welcome step (re-running setup).
    void restart();

Q_SIGNALS:
    void stepChanged();
    void completedChanged();
    void isFinishedChanged();
    // Finishing could not record in the library that setup is complete: it
    // ends all the same, for this run, and shows again at the next start.
    // Said just before isFinishedChanged.
    void completionNotStored(const quilo::StoreError& error);

private:
    void finish();
    void markCompleted(OnboardingStep step);
    void setFinished(bool finished);

    ModelContext* m_context;
    EnglishOnlyRule m_englishOnly;
    OnboardingStep m_step = OnboardingStep::welcome;
    QSet<OnboardingStep> m_completed;
    bool m_isFinished = false;
};

}  // namespace quilo
