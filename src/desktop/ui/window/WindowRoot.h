#pragma once

#include "desktop/ui/window/MainWindowServices.h"
#include "desktop/ui/window/OnboardingPage.h"
#include "desktop/ui/window/PageContext.h"

#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace quilo {
class ModelContainer;
}

namespace quilo::ui {

class MainWindowState;
class MainWindowView;

struct WindowRootOptions {
    PageFactories pages = defaultPageFactories();
    // Makes the onboarding content; the first-run wizard when empty.
    OnboardingFactory onboarding;
    LibraryClock clock;
    // Ends the program: Ctrl+Q in the window, and closing the window during
    // onboarding (QCoreApplication::quit when empty).
    std::function<void()> quit;
    // Whether a system tray shows the program's icon with its menu (and its
    // Quit). Without one, closing the main window minimises it to its taskbar
    // entry instead of hiding it. Empty: there is a tray.
    std::function<bool()> hasTray;
    // The update check and feedback of the main window.
    MainWindowServices services;
};

// The program's one window. While onboarding is not complete it shows the
// onboarding content in a fixed 984 x 665 window without title; afterwards
// the main window in a resizable window (at least the main window's minimum,
// 1080 x 720 by default, centred), titled after the selected tab. Each
// completion of onboarding turns isOnboarded on; a re-run of setup (which
// turns it off) brings onboarding back, fresh. Switching discards the other
// content's view state.
//
// Closing the window hides it once onboarding is complete (the tray menu
// brings it back) and quits the program before that. Where no tray shows,
// closing the main window minimises it instead: its taskbar entry stays, to
// bring it back and to see that the program runs. Ctrl+Q quits from the
// window at any time. The session does not restore it.
//
// The program builds it once:
//     CoordinatorWindowState<AppState> windowState(appState);
//     WindowRoot root(windowState, container, preferences);
//     QObject::connect(&root, &WindowRoot::contentAppeared, … launch wiring …);
//     root.show();
class WindowRoot : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kDefaultSize{1080, 720};
    static constexpr QSize kOnboardingSize{OnboardingPage::kWidth, OnboardingPage::kHeight};

    WindowRoot(MainWindowState& state, ModelContainer& container, platform::Preferences& preferences,
               WindowRootOptions options = {}, QWidget* parent = nullptr);

    // The content now shown: exactly one of them is non-null.
    MainWindowView* mainWindow() const { return m_main; }
    OnboardingPage* onboarding() const { return m_onboarding; }

Q_SIGNALS:
    // Once, when the window's content has first been shown: the launch wiring
    // runs then.
    void contentAppeared();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void showContent();
    void applyLook();
    void centre();
    void blankNativeTitle();
    void quitProgram();

    MainWindowState& m_state;
    ModelContainer& m_container;
    platform::Preferences& m_preferences;
    WindowRootOptions m_options;
    QVBoxLayout* m_layout = nullptr;
    QPointer<MainWindowView> m_main;
    QPointer<OnboardingPage> m_onboarding;
    bool m_appeared = false;
};

}  // namespace quilo::ui
