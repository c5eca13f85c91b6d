#include "desktop/ui/onboarding/OnboardingView.h"

#include "desktop/ai/AIEngine.h"
#include "desktop/ai/AISettings.h"
#include "desktop/model/EngineSettings.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/pipeline/KeyCaps.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/common/Dialogs.h"
#include "desktop/ui/common/PreferencesNotSavedNote.h"
#include "desktop/ui/onboarding/AIEngineStep.h"
#include "desktop/ui/onboarding/IntroSteps.h"
#include "desktop/ui/onboarding/LanguageStep.h"
#include "desktop/ui/onboarding/PermissionStep.h"
#include "desktop/ui/onboarding/TranscriptionStep.h"
#include "desktop/ui/setup/SetupHeaderFooter.h"
#include "platform/prefs/Preferences.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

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
    // The engines chosen in the steps are kept in the preferences: while the
    // file does not take them, every step says so, above its content.
    auto* notSaved = new PreferencesNotSavedNote(m_services.aiSettings.preferences());
    auto* notSavedHolder = new QVBoxLayout;
    notSavedHolder->setContentsMargins(56, 0, 56, 12);
    notSavedHolder->addWidget(notSaved);
    layout->addLayout(notSavedHolder);
    m_stepArea = new QVBoxLayout;
    m_stepArea->setContentsMargins(56, 0, 56, 30);
    m_stepArea->setSpacing(0);
    layout->addLayout(m_stepArea, 1);

    connect(m_model.get(), &OnboardingModel::stepChanged, this, &OnboardingView::showStep);
    connect(m_model.get(), &OnboardingModel::isFinishedChanged, this, [this] {
        if (m_model->isFinished()) Q_EMIT finished();
    });
    // Over the window, which stays once the wizard gives way to the main window.
    connect(m_model.get(), &OnboardingModel::completionNotStored, this, [this](const StoreError& error) {
        showStoreFailure(window(), QStringLiteral("onboarding.failure"), "onboarding_not_stored_title",
                         uiText("onboarding_not_stored_detail"), error);
    });
    showStep();
}

void OnboardingView::showStep()
{
    if (QPointer<QWidget> old = std::exchange(m_step, nullptr)) {
        m_stepArea->removeWidget(old);
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();  // its own signal may have brought us here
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
    // presses the button with the focus, elsewhere the step's primary button.
    focusFirstStop();
}

namespace {
bool inFooter(const QWidget* w, const QWidget* step)
{
    for (; w && w != step; w = w->parentWidget())
        if (qobject_cast<const OnboardingFooter*>(w)) return true;
    return false;
}

// The footer's ways out of the step: Return there goes back or ends setup.
bool leavesTheStep(const QWidget* w)
{
    return w->objectName() == QLatin1String("setup.footer.back")
        || w->objectName() == QLatin1String("setup.footer.skip");
}

// A widget that a layout of a shown step has just taken in shows on the next
// turn of the event loop, unless it was hidden on purpose; until then it
// counts as shown.
bool shownOrComing(const QWidget* w, const QWidget* window)
{
    for (; w && w != window; w = w->parentWidget()) {
        if (w->isWindow()) return false;
        if (w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide)) return false;
    }
    return w == window;
}

bool laysOut(const QLayout* layout, const QWidget* w)
{
    for (int i = 0; layout && i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == w || laysOut(item->layout(), w)) return true;
    }
    return false;
}

// Shows now what the step's layouts have taken in and would show on the next
// turn of the event loop, so that the focus can go there now and the screen
// comes whole.
void showComing(QWidget* step)
{
    for (QWidget* w : step->findChildren<QWidget*>()) {
        QWidget* parent = w->parentWidget();
        if (w->isWindow() || !w->isHidden() || w->testAttribute(Qt::WA_WState_ExplicitShowHide) || !parent
            || !parent->isVisible() || !laysOut(parent->layout(), w))
            continue;
        w->show();
    }
}

// Shows what is still coming of `w`, from the outside in, so that it can take the focus now.
void showNow(QWidget* w, QWidget* step)
{
    showComing(step);
    QList<QWidget*> coming;
    for (QWidget* up = w; up && up != step; up = up->parentWidget())
        if (up->isHidden()) coming.prepend(up);
    for (QWidget* c : std::as_const(coming)) c->show();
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
        return (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !w->focusProxy() && w->isEnabled()
            && shownOrComing(w, window()) && (!m_screen || m_screen->isAncestorOf(w));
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

void OnboardingView::focusFirstStop() { focusFirstStopIn(nullptr); }

void OnboardingView::focusFirstStopIn(QWidget* screen)
{
    // A new step or screen: what had the focus before is no guide.
    m_resumeOn = nullptr;
    m_resumeName.clear();
    m_screen = screen;
    placeFocus();
    m_screen = nullptr;
}

void OnboardingView::placeFocus()
{
    if (!m_step) return;
    if (m_resumeOn && m_step->isAncestorOf(m_resumeOn) && shownOrComing(m_resumeOn, window())) {
        if (!m_resumeOn->isEnabled()) return waitForStop();
        QWidget* back = std::exchange(m_resumeOn, nullptr);
        stopWatching();
        back->setFocus(Qt::OtherFocusReason);
        return;
    }
    m_resumeOn = nullptr;
    const QList<QWidget*> all = stops(focusChain());
    if (!m_resumeName.isEmpty()) {
        // The screen made its controls anew: the keyboard stays on the one it was on.
        const auto same =
            std::find_if(all.cbegin(), all.cend(), [this](QWidget* w) { return w->objectName() == m_resumeName; });
        if (same != all.cend()) {
            m_resumeName.clear();
            stopWatching();
            showNow(*same, m_step);
            (*same)->setFocus(Qt::OtherFocusReason);
            showFocused(*same, m_step);
            return;
        }
    }
    const auto first = std::find_if(all.cbegin(), all.cend(), [](QWidget* w) { return !leavesTheStep(w); });
    if (first == all.cend()) {
        // Nothing to stop at yet but the ways back: the keys still reach the
        // step (Return its primary button, once enabled), and the first stop
        // that comes takes the focus.
        waitForStop();
        return;
    }
    // A choice among cards or tabs starts on the chosen one, not on the
    // first (which may be one that cannot be had: two would look chosen).
    QWidget* start = *first;
    if (auto* button = qobject_cast<QAbstractButton*>(start); button && button->isCheckable() && !button->isChecked()) {
        for (QWidget* w : all) {
            auto* choice = qobject_cast<QAbstractButton*>(w);
            if (choice && choice->isCheckable() && choice->isChecked()
                && choice->parentWidget() == button->parentWidget()) {
                start = choice;
                break;
            }
        }
    }
    m_resumeName.clear();
    stopWatching();
    showNow(start, m_step);
    start->setFocus(Qt::TabFocusReason);
    showFocused(start, m_step);
}

void OnboardingView::waitForStop()
{
    // While it waits there, a screen reader names the focus after the screen
    // shown (a download running, a check under way), not as a blank.
    for (QLabel* title : m_step->findChildren<QLabel*>(QStringLiteral("setup.header.title"))) {
        if (!title->isVisibleTo(m_step) || (m_screen && !m_screen->isAncestorOf(title))) continue;
        // Said once: a screen reader speaks the focus's name again as it is set.
        if (m_step->accessibleName() != title->text()) m_step->setAccessibleName(title->text());
        break;
    }
    m_step->setFocus(Qt::OtherFocusReason);
    if (!m_watching) {
        // A control that is made, shown or enabled in the step may be the stop.
        qApp->installEventFilter(this);
        m_watching = true;
    }
}

void OnboardingView::stopWatching()
{
    if (!m_watching) return;
    qApp->removeEventFilter(this);
    m_watching = false;
}

bool OnboardingView::focusIsWaiting() const
{
    if (!m_step) return false;
    const QWidget* focus = window()->focusWidget();
    return !focus || focus == m_step || (m_step->isAncestorOf(focus) && (!focus->isVisible() || !focus->isEnabled()));
}

void OnboardingView::placeFocusLater()
{
    if (m_placementDue) return;
    m_placementDue = true;
    // Once the step has finished what it is doing (a screen made anew, its
    // controls shown).
    QTimer::singleShot(0, this, [this] {
        m_placementDue = false;
        if (focusIsWaiting()) {
            placeFocus();
        } else {
            m_resumeOn = nullptr;
            m_resumeName.clear();
            stopWatching();
        }
    });
}

bool OnboardingView::eventFilter(QObject* watched, QEvent* event)
{
    if (m_watching && (event->type() == QEvent::Show || event->type() == QEvent::EnabledChange)
        && watched->isWidgetType() && m_step && m_step->isAncestorOf(static_cast<QWidget*>(watched))
        && focusIsWaiting())
        placeFocusLater();
    return OnboardingPage::eventFilter(watched, event);
}

bool OnboardingView::focusNextPrevChild(bool next)
{
    QWidget* focus = window()->focusWidget();
    if (!m_step || !focus || !(focus == m_step || m_step->isAncestorOf(focus)))
        return OnboardingPage::focusNextPrevChild(next);
    if (focus != m_step && (!focus->isVisible() || !focus->isEnabled())) {
        // Not the user's Tab: the control with the focus was hidden (its
        // screen made anew) or turned off (Continue while a check runs), and
        // the next stop could be Back. A control turned off gets the focus
        // back when it is on again; otherwise the focus starts afresh.
        m_resumeOn = focus->isVisible() ? focus : nullptr;
        m_resumeName = focus->isVisible() || leavesTheStep(focus) ? QString() : focus->objectName();
        waitForStop();
        placeFocusLater();
        return true;
    }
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
    showNow(target, m_step);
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
