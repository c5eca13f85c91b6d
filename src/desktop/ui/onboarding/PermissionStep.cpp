#include "desktop/ui/onboarding/PermissionStep.h"

#include "desktop/onboarding/OnboardingModel.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/common/TextStyle.h"
#include "desktop/ui/common/Widgets.h"
#include "desktop/ui/onboarding/OnboardingParts.h"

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
    layout->addWidget(microphone ? makeOnboardingHeader("onboarding_microphone_title", "onboarding_microphone_subtitle")
                                 : makeOnboardingHeader("onboarding_accessibility_title", "onboarding_accessibility_subtitle"));

    m_subtitle = makeLabel({}, TextStyle::body, ColorRole::secondary);
    m_subtitle->setObjectName(QStringLiteral("onboarding.permission.subtitle"));
    auto* control = new QWidget;
    m_control = new QVBoxLayout(control);
    m_control->setContentsMargins(0, 0, 0, 0);
    QWidget* row = makePermissionRow(uiText(microphone ? "onboarding_microphone_row_title" : "onboarding_accessibility_row_title"),
                                     m_subtitle, control, this);
    if (microphone) {
        layout->addSpacing(62);
        layout->addWidget(row);
        layout->addSpacing(36);
        layout->addWidget(makeBullet(uiText("onboarding_microphone_privacy"), true, this));
    } else {
        layout->addSpacing(56);
        auto* uses = new QVBoxLayout;
        uses->setSpacing(16);
        for (const char* key : {"onboarding_accessibility_use_paste", "onboarding_accessibility_use_selection",
                                "onboarding_accessibility_use_snippets"})
            uses->addWidget(makeBullet(uiText(key), false, this));
        layout->addLayout(uses);
        layout->addSpacing(42);
        layout->addWidget(row);
        if (m_permission.isWaylandSession()) {
            layout->addSpacing(16);
            m_wayland = makeWarningRow(uiText("onboarding_accessibility_wayland"), QStringLiteral("onboarding.permission.wayland"), this);
            layout->addWidget(m_wayland);
        }
    }
    layout->addStretch(1);
    m_footer = new OnboardingFooter("onboarding_continue", true, nullptr, this);
    connect(m_footer->back(), &QPushButton::clicked, this, [this] { m_model.goBack(); });
    connect(m_footer->primary(), &QPushButton::clicked, this, [this] {
        if (m_permission.continueEnabled()) m_model.advance();
    });
    layout->addWidget(m_footer);

    connect(&m_permission, &PermissionStepModel::changed, this, &PermissionStep::refresh);
    // Coming back from the system's settings (or a terminal) looks again.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && isVisible() && !m_permission.isGranted()) m_permission.check();
    });
    refresh();
}

void PermissionStep::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_permission.kind() == Kind::accessibility) m_permission.startPolling();
    else m_permission.check();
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
    if (microphone) {
        switch (state) {
        case State::checking: subtitle = "onboarding_microphone_row_checking"; break;
        case State::denied: subtitle = "onboarding_microphone_row_denied"; break;
        case State::missing: subtitle = "onboarding_microphone_row_missing"; break;
        case State::granted: subtitle = "onboarding_microphone_row_subtitle"; break;
        }
    }
    m_subtitle->setText(uiText(subtitle));

    clearLayout(m_control);
    if (state == State::granted) {
        m_control->addWidget(makeGrantedLabel(QStringLiteral("onboarding.permission.granted")));
    } else {
        QPushButton* check = makeButton("onboarding_check_again", {}, ButtonStyle::prominent, QStringLiteral("onboarding.permission.check"));
        check->setEnabled(state != State::checking);
        connect(check, &QPushButton::clicked, &m_permission, &PermissionStepModel::check);
        m_control->addWidget(check);
    }
    // On Wayland the gate would be a dead end (closing the window quits): the user may go on, warned.
    const bool anyway = !m_permission.isGranted() && m_permission.continueEnabled();
    m_footer->setPrimaryKey(anyway ? "onboarding_continue_anyway" : "onboarding_continue");
    m_footer->primary()->setEnabled(m_permission.continueEnabled());
}

}  // namespace quilo::ui
