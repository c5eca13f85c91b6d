#include "desktop/ui/onboarding/OnboardingView.h"

#include "desktop/ai/AIEngine.h"
#include "desktop/ai/AISettings.h"
#include "desktop/model/EngineSettings.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/pipeline/KeyCaps.h"
#include "desktop/ui/onboarding/AIEngineStep.h"
#include "desktop/ui/onboarding/IntroSteps.h"
#include "desktop/ui/onboarding/LanguageStep.h"
#include "desktop/ui/onboarding/PermissionStep.h"
#include "desktop/ui/onboarding/TranscriptionStep.h"
#include "desktop/ui/setup/SetupHeaderFooter.h"
#include "platform/prefs/Preferences.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace quilo::ui {

OnboardingServices OnboardingServices::system()
{
    return {TranscriptionStepServices::system(),
            SettingsManager::shared(),
            AISettings::shared(),
            AIEngine::shared(),
            PermissionProbes::system(),
            {},
            &OllamaRecoveryModel::defaultActions};
}

OnboardingView::OnboardingView(std::shared_ptr<OnboardingModel> model, OnboardingServices services, QWidget* parent)
    : OnboardingPage(parent), m_model(std::move(model)), m_services(std::move(services))
{
    setObjectName(QStringLiteral("onboarding"));
    setFixedSize(kWidth, kHeight);
    // Re-running setup after finishing: from the start, so that finishing again is seen.
    m_model->restart();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_progress = new OnboardingProgressBar(int(OnboardingSteps::all().size()),
                                           OnboardingSteps::rawValue(m_model->step()) + 1, 12, 16, 5, this);
    auto* progressHolder = new QVBoxLayout;
    progressHolder->setContentsMargins(64, 23, 64, 35);
    progressHolder->addWidget(m_progress);
    layout->addLayout(progressHolder);
    m_stepArea = new QVBoxLayout;
    m_stepArea->setContentsMargins(56, 0, 56, 30);
    m_stepArea->setSpacing(0);
    layout->addLayout(m_stepArea, 1);

    connect(m_model.get(), &OnboardingModel::stepChanged, this, &OnboardingView::showStep);
    connect(m_model.get(), &OnboardingModel::isFinishedChanged, this, [this] {
        if (m_model->isFinished()) Q_EMIT finished();
    });
    showStep();
}

void OnboardingView::showStep()
{
    if (m_step) {
        m_stepArea->removeWidget(m_step);
        m_step->hide();
        m_step->setParent(nullptr);
        m_step->deleteLater();  // its own signal may have brought us here
    }
    OnboardingModel& model = *m_model;
    QWidget* step = nullptr;
    switch (model.step()) {
    case OnboardingStep::welcome: step = new WelcomeStep(model); break;
    case OnboardingStep::howItWorks: {
        const platform::Preferences& preferences =
            m_services.preferences ? *m_services.preferences : platform::Preferences::shared();
        step = new HowItWorksStep(model, {KeyCaps::dictationKey(preferences), KeyCaps::noteChord(preferences)});
        break;
    }
    case OnboardingStep::microphone:
        step = new PermissionStep(model, PermissionStepModel::Kind::microphone, m_services.probes);
        break;
    case OnboardingStep::accessibility:
        step = new PermissionStep(model, PermissionStepModel::Kind::accessibility, m_services.probes);
        break;
    case OnboardingStep::transcription: step = new TranscriptionStep(model, m_services.transcription); break;
    case OnboardingStep::language:
        step =
            new LanguageStep(model, m_services.transcription.engineSettings, *model.modelContext(), m_services.mirror);
        break;
    case OnboardingStep::aiEngine:
        step = new AIEngineStep(model, m_services.aiSettings, m_services.aiEngine, m_services.onDeviceAvailability,
                                m_services.ollamaActions);
        break;
    }
    m_step = step;
    m_stepArea->addWidget(step);
    step->show();
    m_progress->setCurrent(OnboardingSteps::rawValue(model.step()) + 1);
    // The focus starts on a control the user sees, not on the step; Return
    // presses the step's primary button from anywhere in it.
    focusFirstStop();
}

namespace {
bool inFooter(const QWidget* w, const QWidget* step)
{
    for (; w && w != step; w = w->parentWidget())
        if (qobject_cast<const OnboardingFooter*>(w)) return true;
    return false;
}
}  // namespace

QList<QWidget*> OnboardingView::focusChain() const
{
    // The step and its widgets in the order of the focus chain (the order they were made in).
    QList<QWidget*> chain{m_step.data()};
    for (QWidget* w = m_step->nextInFocusChain(); w && w != m_step; w = w->nextInFocusChain())
        if (m_step->isAncestorOf(w)) chain.append(w);
    return chain;
}

QList<QWidget*> OnboardingView::stops(const QList<QWidget*>& chain) const
{
    auto isStop = [this](QWidget* w) {
        return (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !w->focusProxy() && w->isVisibleTo(window())
            && w->isEnabled();
    };
    QList<QWidget*> out;
    for (QWidget* w : chain)
        if (w != m_step && isStop(w)) out.append(w);
    // Content before footer.
    std::stable_sort(out.begin(), out.end(),
                     [this](QWidget* a, QWidget* b) { return inFooter(a, m_step) < inFooter(b, m_step); });
    return out;
}

namespace {
void showFocused(QWidget* target, const QWidget* step)
{
    for (QWidget* up = target->parentWidget(); up && up != step; up = up->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(up)) area->ensureWidgetVisible(target);
}
}  // namespace

void OnboardingView::focusFirstStop()
{
    if (!m_step) return;
    const QList<QWidget*> all = stops(focusChain());
    if (all.isEmpty()) {
        // Nothing to stop at (yet): the keys still reach the step.
        m_step->setFocus(Qt::OtherFocusReason);
        return;
    }
    // A choice among cards or tabs starts on the chosen one, not on the
    // first (which may be one that cannot be had: two would look chosen).
    QWidget* start = all.first();
    if (auto* first = qobject_cast<QAbstractButton*>(start); first && first->isCheckable() && !first->isChecked()) {
        for (QWidget* w : all) {
            auto* choice = qobject_cast<QAbstractButton*>(w);
            if (choice && choice->isCheckable() && choice->isChecked()
                && choice->parentWidget() == first->parentWidget()) {
                start = choice;
                break;
            }
        }
    }
    start->setFocus(Qt::TabFocusReason);
    showFocused(start, m_step);
}

bool OnboardingView::focusNextPrevChild(bool next)
{
    QWidget* focus = QApplication::focusWidget();
    if (!m_step || !focus || !(focus == m_step || m_step->isAncestorOf(focus)))
        return OnboardingPage::focusNextPrevChild(next);
    // The focus finds its place among the stops, content before footer.
    const QList<QWidget*> chain = focusChain();
    auto place = [&](QWidget* w) { return std::pair(inFooter(w, m_step), chain.indexOf(w)); };
    const QList<QWidget*> stops = this->stops(chain);
    if (stops.isEmpty()) return OnboardingPage::focusNextPrevChild(next);
    const auto here = place(focus);
    QWidget* target = nullptr;
    if (next) {
        const auto it = std::find_if(stops.cbegin(), stops.cend(), [&](QWidget* w) { return place(w) > here; });
        target = it != stops.cend() ? *it : stops.first();
    } else {
        const auto it = std::find_if(stops.crbegin(), stops.crend(), [&](QWidget* w) { return place(w) < here; });
        target = it != stops.crend() ? *it : stops.last();
    }
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    showFocused(target, m_step);
    return true;
}

OnboardingFactory makeOnboardingFactory(std::function<OnboardingServices()> services)
{
    auto model = std::make_shared<std::shared_ptr<OnboardingModel>>();
    return [model, services = std::move(services)](ModelContext& context) -> OnboardingPage* {
        OnboardingServices made = services();
        if (!*model)
            *model = std::make_shared<OnboardingModel>(
                &context, OnboardingModel::englishOnlyRule(made.transcription.engineSettings));
        return new OnboardingView(*model, std::move(made));
    };
}

}  // namespace quilo::ui
