/*
 * Shows one permission as a wizard step and keeps its row, warning and Continue button in line
 * with a PermissionStepModel. The constructor lays out the parts that stay; refresh() makes the
 * row anew and updates the rest whenever the model signals a change. Looking for the permission
 * starts when the step is shown, when the application becomes active again, or from the row's
 * button. Going back or on is handed to the OnboardingModel.
 */
#include "desktop/ui/onboarding/PermissionStep.h"

#include "desktop/onboarding/OnboardingModel.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/common/TextStyle.h"
#include "desktop/ui/common/Widgets.h"
#include "desktop/ui/onboarding/OnboardingParts.h"
#include "desktop/ui/setup/SetupCards.h"
#include "desktop/ui/setup/SetupHeaderFooter.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quilo::ui {

using Kind = PermissionStepModel::Kind;
using State = PermissionStepModel::State;

PermissionStep::PermissionStep(OnboardingModel& model, Kind kind, PermissionProbes probes, QWidget* parent)
    : QWidget(parent), m_model(model), m_permission(kind, std::move(probes))
{
    const bool microphone = kind == Kind::microphone;
    setObjectName(microphone ? QStringLiteral("onboarding.microphone") : QStringLiteral("onboarding.accessibility"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(
        microphone
            ? new OnboardingHeader(QStringLiteral("mic.fill"), QStringLiteral("onboarding_microphone_title"),
                                   QStringLiteral("onboarding_microphone_subtitle"))
            : new OnboardingHeader(QStringLiteral("hand.raised"), QStringLiteral("onboarding_accessibility_title"),
                                   QStringLiteral("onboarding_accessibility_subtitle")));
    // An empty slot at this kind's place in the page, so that refresh() can swap the row without
    // knowing what stands around it.
    m_row = new QVBoxLayout;
    m_row->setContentsMargins(0, 0, 0, 0);
    if (microphone) {
        layout->addSpacing(62);
        layout->addLayout(m_row);
        layout->addSpacing(36);
        layout->addWidget(new OnboardingBullet(uiText("onboarding_microphone_privacy"), true));
    } else {
        layout->addSpacing(56);
        auto* uses = new QVBoxLayout;
        uses->setSpacing(16);
        for (const char* key : {"onboarding_accessibility_use_paste", "onboarding_accessibility_use_selection",
                                "onboarding_accessibility_use_snippets"})
            uses->addWidget(new OnboardingBullet(uiText(key), false));
        layout->addLayout(uses);
        layout->addSpacing(42);
        layout->addLayout(m_row);
        layout->addSpacing(16);
        m_wayland = new OnboardingWarningRow(uiText("onboarding_accessibility_wayland"));
        m_wayland->setObjectName(QStringLiteral("onboarding.permission.wayland"));
        // Hidden until refresh() has asked the model about the session; on the microphone step
        // m_wayland stays null.
        m_wayland->setVisible(false);
        layout->addWidget(m_wayland);
    }
    layout->addStretch(1);
    m_footer =
        new OnboardingFooter([this] { m_model.goBack(); }, QStringLiteral("onboarding_continue"), std::nullopt, true,
                             [this] {
                                 // Asked again at the click, so the step is left only if the model
                                 // allows it at that moment.
                                 if (m_permission.continueEnabled()) m_model.advance();
                             });
    layout->addWidget(m_footer);

    connect(&m_permission, &PermissionStepModel::changed, this, &PermissionStep::refresh);
    // Coming back from the system's settings (or a terminal) looks again.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // A granted permission is not looked at again here, and a step that is not visible waits
        // for its showEvent().
        if (state == Qt::ApplicationActive && isVisible() && !m_permission.isGranted()) m_permission.check();
    });
    // Comes last, since refresh() uses the footer and fills the row's empty slot.
    refresh();
}

// Accessibility is polled while the step shows; the microphone gets a single check at each
// showing.
void PermissionStep::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_permission.kind() == Kind::accessibility)
        m_permission.startPolling();
    else
        m_permission.check();
}

void PermissionStep::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_permission.stopPolling();
}

void PermissionStep::refresh()
{
    const bool microphone = m_permission.kind() == Kind::microphone;
    const State state = m_permission.state();
    const char* subtitle = "onboarding_accessibility_row_subtitle";
    // The accessibility row keeps one subtitle in every state; the microphone's tells the four
    // states apart.
    if (microphone) {
        switch (state) {
        case State::checking: subtitle = "onboarding_microphone_row_checking"; break;
        case State::denied: subtitle = "onboarding_microphone_row_denied"; break;
        case State::missing: subtitle = "onboarding_microphone_row_missing"; break;
        case State::granted: subtitle = "onboarding_microphone_row_subtitle"; break;
        }
    }
    clearLayout(m_row);
    PermissionStepModel* permission = &m_permission;
    // The control follows the state read above, captured by value: a label once granted, otherwise
    // a button, which is off while a check is already running.
    auto* row = new OnboardingPermissionRow(
        uiText(microphone ? "onboarding_microphone_row_title" : "onboarding_accessibility_row_title"), uiText(subtitle),
        [permission, state]() -> QWidget* {
            if (state == State::granted) return makeGrantedLabel(QStringLiteral("onboarding.permission.granted"));
            QPushButton* check = makeButton("onboarding_check_again", {}, ButtonStyle::prominent,
                                            QStringLiteral("onboarding.permission.check"));
            check->setEnabled(state != State::checking);
            QObject::connect(check, &QPushButton::clicked, permission, &PermissionStepModel::check);
            return check;
        });
    row->setObjectName(QStringLiteral("onboarding.permission.row"));
    m_row->addWidget(row);
    // On Wayland the gate would be a dead end (closing the window quits): the user may go on, warned.
    const bool anyway = !m_permission.isGranted() && m_permission.continueEnabled();
    if (m_wayland) m_wayland->setVisible(m_permission.isWaylandSession());
    // Not granted but allowed to go on reads "continue anyway"; not granted and not allowed keeps
    // the plain text on a disabled button; granted also has the plain text.
    m_footer->primaryButton()->setText(uiText(anyway ? "onboarding_continue_anyway" : "onboarding_continue"));
    m_footer->setPrimaryDisabled(!m_permission.continueEnabled());
}

}  // namespace quilo::ui
