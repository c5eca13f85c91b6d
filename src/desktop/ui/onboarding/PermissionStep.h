#pragma once

#include "desktop/onboarding/PermissionStepModel.h"

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace quilo {
class OnboardingModel;
}

namespace quilo::ui {

class OnboardingFooter;

// The microphone and Accessibility steps: one permission row whose control
// checks again (Linux has nothing to grant), Continue enabled once the
// permission holds. Object names: "onboarding.permission.row",
// "onboarding.permission.check", "onboarding.permission.granted",
// "onboarding.permission.wayland".
class PermissionStep : public QWidget {
    Q_OBJECT
public:
    PermissionStep(OnboardingModel& model, PermissionStepModel::Kind kind, PermissionProbes probes,
                   QWidget* parent = nullptr);
    PermissionStepModel& permission() { return m_permission; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();

    OnboardingModel& m_model;
    PermissionStepModel m_permission;
    QVBoxLayout* m_row = nullptr;
    QWidget* m_wayland = nullptr;
    OnboardingFooter* m_footer = nullptr;
};

}  // namespace quilo::ui
