#pragma once

#include <QWidget>
#include <functional>

namespace quilo {
class ModelContext;
}

namespace quilo::ui {

// The content the window root shows while onboarding is not complete. The
// root makes a new one each time it enters onboarding, so every completion,
// the first after a re-run of setup included, reaches it as a fresh
// `finished`.
class OnboardingPage : public QWidget {
    Q_OBJECT
public:
    // The fixed content size of the onboarding look.
    static constexpr int kWidth = 984;
    static constexpr int kHeight = 665;

    using QWidget::QWidget;

    // Gives the keyboard to the control where the user starts on the page's
    // current screen. The root calls it once the page is shown in its window:
    // the window takes the focus from there when it is (or becomes) active,
    // and a screen reader hears where the user is.
    virtual void focusFirstStop() {}

Q_SIGNALS:
    // Emitted once the wizard has finished (and stored its completion, or
    // said that it could not).
    void finished();
};

using OnboardingFactory = std::function<OnboardingPage*(ModelContext& context)>;

}  // namespace quilo::ui
