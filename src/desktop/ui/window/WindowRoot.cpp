#include "desktop/ui/window/WindowRoot.h"

#include "core/Log.h"
#include "desktop/model/ModelContainer.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/common/Accessibility.h"
#include "desktop/ui/onboarding/OnboardingView.h"
#include "desktop/ui/window/MainWindowState.h"
#include "desktop/ui/window/MainWindowView.h"
#include "platform/PlatformFactory.h"
#include "platform/window/WindowSystem.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace quilo::ui {

WindowRoot::WindowRoot(MainWindowState& state, ModelContainer& container, platform::Preferences& preferences,
                       WindowRootOptions options, QWidget* parent)
    : QWidget(parent), m_state(state), m_container(container), m_preferences(preferences), m_options(std::move(options))
{
    setObjectName(QStringLiteral("windowRoot"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    returnFocusAfterDialogs();
    returnPressesFocusedButtons();
    passOverMessageWindowSymbols();
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    resize(kDefaultSize);
    // Quit, as desktop programs have it: also where no tray offers one.
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    quit->setObjectName(QStringLiteral("windowRoot.quit"));
    quit->setContext(Qt::WindowShortcut);
    connect(quit, &QShortcut::activated, this, [this] {
        log(LogCategory::app).info("WindowRoot: Ctrl+Q, quitting");
        quitProgram();
    });
    if (!m_options.onboarding) m_options.onboarding = makeOnboardingFactory();
    showContent();
    connect(&m_state, &MainWindowState::isOnboardedChanged, this, &WindowRoot::showContent);
}

void WindowRoot::showContent()
{
    const bool onboarded = m_state.isOnboarded();
    if (onboarded && m_main) return;
    if (!onboarded && m_onboarding) return;
    // One content at a time; the other one's view state goes with it.
    for (QWidget* old : {static_cast<QWidget*>(m_main.data()), static_cast<QWidget*>(m_onboarding.data())}) {
        if (!old) continue;
        m_layout->removeWidget(old);
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    m_main = nullptr;
    m_onboarding = nullptr;
    if (onboarded) {
        m_main = new MainWindowView(m_state, m_container.mainContext(), m_preferences, m_options.pages, m_options.clock,
                                    this);
        m_layout->addWidget(m_main);
        connectMainWindowServices(m_main, m_options.services);
        // The keyboard starts on the page list, also when the wizard that had
        // it has just gone. Shown now, not on the next turn of the event loop:
        // a window that becomes active meanwhile gives the keyboard back only
        // to a shown control, and would leave it nowhere.
        m_main->show();
        m_main->focusSidebar();
    } else {
        OnboardingPage* page = m_options.onboarding(m_container.mainContext());
        page->setParent(this);
        m_onboarding = page;
        m_layout->addWidget(page);
        // A new page per entry: every completion is seen, not only the first.
        connect(page, &OnboardingPage::finished, this, [this] { m_state.setIsOnboarded(true); });
        // The page placed the keyboard while it was a window of its own; it
        // does again, shown, now that it is this window's.
        page->show();
        page->focusFirstStop();
    }
    applyLook();
}

void WindowRoot::applyLook()
{
    if (!m_state.isOnboarded()) {
        setWindowTitle(QString());
        // No title to show, yet a name for screen readers.
        setAccessibleName(uiText("onboarding_window_name"));
        blankNativeTitle();
        const bool moved = size() != kOnboardingSize;
        setMinimumSize(kOnboardingSize);
        setMaximumSize(kOnboardingSize);
        resize(kOnboardingSize);
        if (moved) centre();
        return;
    }
    setAccessibleName(QString());  // the title names the window
    setMinimumSize(MainWindowView::kMinimumWidth, MainWindowView::kMinimumHeight);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // Coming from onboarding: the default size, centred. Any other size is the
    // user's and stays.
    if (size() == kOnboardingSize) {
        resize(kDefaultSize);
        centre();
    }
}

void WindowRoot::blankNativeTitle()
{
    // The wizard's title bar shows no title. Qt names a window with an empty
    // (or blank) title after the application, so the title bar is blanked
    // past it; the widget's own title stays empty.
    if (!m_state.isOnboarded() && windowHandle()) platform::PlatformFactory::windowSystem().blankTitle(windowHandle());
}

void WindowRoot::centre()
{
    QScreen* onScreen = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!onScreen) return;
    const QRect area = onScreen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
}

void WindowRoot::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    blankNativeTitle();
    if (m_appeared) return;
    m_appeared = true;
    centre();
    QTimer::singleShot(0, this, [this] { Q_EMIT contentAppeared(); });
}

void WindowRoot::closeEvent(QCloseEvent* event)
{
    if (m_state.isOnboarded() && m_options.hasTray && !m_options.hasTray()) {
        // Hidden, the window could not be found again, and the program would
        // run on unseen: it keeps its taskbar entry, minimised, and dictation
        // goes on meanwhile.
        event->ignore();
        log(LogCategory::app).info("WindowRoot: no system tray; the closed window stays in the taskbar, minimised");
        showMinimized();
        return;
    }
    event->accept();  // hides the window; it lives on for the tray's "open"
    if (m_state.isOnboarded()) return;
    log(LogCategory::app).notice("Onboarding dismissed before completion — quitting");
    quitProgram();
}

void WindowRoot::quitProgram()
{
    if (m_options.quit)
        m_options.quit();
    else
        QCoreApplication::quit();
}

}  // namespace quilo::ui
