#pragma once

#include "desktop/ai/OllamaRecoveryModel.h"
#include "desktop/onboarding/EngineStepModel.h"
#include "desktop/onboarding/OnboardingModel.h"
#include "desktop/onboarding/PermissionStepModel.h"
#include "desktop/onboarding/TranscriptionStepModel.h"
#include "desktop/ui/window/OnboardingPage.h"

#include <QPointer>
#include <memory>

class QVBoxLayout;

namespace quilo {
class AIEngine;
class AISettings;
class SettingsManager;
}  // namespace quilo

namespace quilo::platform {
class Preferences;
}

namespace quilo::ui {

class OnboardingProgressBar;

// What the wizard's steps work with; `system()` is the program's own.
struct OnboardingServices {
    TranscriptionStepServices transcription;
    SettingsManager& mirror;
    AISettings& aiSettings;
    AIEngine& aiEngine;
    PermissionProbes probes;
    EngineStepModel::Availability onDeviceAvailability;
    std::function<OllamaRecoveryModel::Actions()> ollamaActions;
    // Where the chosen dictation key is read, to name it; the shared store when none.
    platform::Preferences* preferences = nullptr;

    static OnboardingServices system();
};

// The window's content while onboarding runs: a progress bar over the seven
// steps and, under it, the current step, made afresh whenever the step
// changes (so each starts from its first state). It has no controls of its
// own (Return belongs to each step's primary button).
// A model that finished earlier in this run (setup re-run from the settings)
// starts again from the welcome step. Object name "onboarding".
class OnboardingView : public OnboardingPage {
    Q_OBJECT
public:
    OnboardingView(std::shared_ptr<OnboardingModel> model, OnboardingServices services, QWidget* parent = nullptr);

    OnboardingModel& model() const { return *m_model; }
    QWidget* currentStep() const { return m_step; }
    OnboardingProgressBar* progressBar() const { return m_progress; }
    // Gives the focus to the first stop of the step (its content first, then
    // its primary button), where the keyboard user starts on a new step or
    // screen; when that is one of a row of cards or tabs, to the chosen one of
    // them. Never to Back or Skip, where Return would undo the user's way: with
    // nothing else to stop at yet (a check still running, Continue not yet
    // enabled) the focus waits on the step and goes to the first stop that comes.
    void focusFirstStop() override;
    // The same within `screen` alone (a stage that comes over another, which
    // still shows), and named after its title while the focus waits.
    void focusFirstStopIn(QWidget* screen);

protected:
    // Tab walks the step's content first, then its footer (Back, Skip, the
    // primary button), whatever order the step made them in. When the control
    // with the focus goes away or is turned off, the focus starts afresh as on
    // a new screen instead of moving on to the next stop.
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showStep();
    QList<QWidget*> focusChain() const;
    // The stops of `chain` in the order Tab walks them.
    QList<QWidget*> stops(const QList<QWidget*>& chain) const;
    // Places the focus as on a new screen, unless the control that had it is
    // on again or made anew.
    void placeFocus();
    // The focus waits on the step until a stop comes.
    void waitForStop();
    void placeFocusLater();
    void stopWatching();
    bool focusIsWaiting() const;

    std::shared_ptr<OnboardingModel> m_model;
    OnboardingServices m_services;
    OnboardingProgressBar* m_progress = nullptr;
    QVBoxLayout* m_stepArea = nullptr;
    QPointer<QWidget> m_step;
    bool m_watching = false;       // the application's events are watched for a stop that comes
    bool m_placementDue = false;   // a placement of the focus is queued
    QPointer<QWidget> m_resumeOn;  // the control that had the focus when it was turned off
    QString m_resumeName;          // the control that had the focus when its screen was made anew
    QWidget* m_screen = nullptr;   // while focusFirstStopIn() places the focus: where
};

// The window root's onboarding content: one model for the life of the root,
// made with the context of the first call, restarted on every re-run.
OnboardingFactory makeOnboardingFactory(std::function<OnboardingServices()> services = &OnboardingServices::system);

}  // namespace quilo::ui
