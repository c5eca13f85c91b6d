#include "desktop/app/Application.h"

#include "core/Async.h"
#include "core/FreeMemory.h"
#include "core/Log.h"
#include "desktop/ai/AISettings.h"
#include "desktop/app/AppDelegate.h"
#include "desktop/app/AtspiBridgeGuard.h"
#include "desktop/app/LaunchWiring.h"
#include "desktop/app/SignalHandler.h"
#include "desktop/app/SingleInstance.h"
#include "desktop/model/EngineSettings.h"
#include "desktop/model/LibraryIndex.h"
#include "desktop/model/ModelContainer.h"
#include "desktop/model/ModelContext.h"
#include "desktop/model/PreferencesFailure.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/model/StoreOpenNotice.h"
#include "desktop/pipeline/AppState.h"
#include "desktop/pipeline/ClipboardService.h"
#include "desktop/pipeline/SystemVolumeController.h"
#include "desktop/text/Strings.h"
#include "desktop/tools/CorrectionService.h"
#include "desktop/tools/SnippetsService.h"
#include "desktop/ui/common/Accessibility.h"
#include "desktop/ui/common/Dialogs.h"
#include "desktop/ui/common/FocusStyle.h"
#include "desktop/ui/panels/CorrectionPanel.h"
#include "desktop/ui/panels/ToastManager.h"
#include "desktop/ui/window/MainWindowState.h"
#include "desktop/ui/window/MainWindowView.h"
#include "desktop/ui/window/WindowRoot.h"
#include "platform/prefs/JsonFilePreferences.h"
#include "platform/prefs/Preferences.h"
#include "transcription/TranscriptionRuntime.h"

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QIcon>
#include <QPointer>
#include <QSessionManager>
#include <QThreadPool>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

namespace quilo {

namespace {
constexpr const char* kApplicationId = "com.quilo.desktop";

// Whether a window can be seen at all: the platforms that draw nowhere (run
// without a display) would leave a modal box waiting for nobody.
bool hasDisplay()
{
    const QString platform = QGuiApplication::platformName();
    return !platform.startsWith(QLatin1String("offscreen")) && !platform.startsWith(QLatin1String("minimal"));
}

// The application's quit event: on this platform only the session manager's
// word that the session ends sends one (the program itself ends by exit()).
// Taken here, so that Qt does not end the event loop in the middle of a paste.
class SessionEnd : public QObject {
public:
    explicit SessionEnd(std::function<void()> ending) : m_ending(std::move(ending)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != QCoreApplication::instance() || event->type() != QEvent::Quit) return false;
        m_ending();
        return true;
    }

private:
    std::function<void()> m_ending;
};
}  // namespace

int runApplication(int argc, char** argv)
{
    catchFileSizeSignal();
    catchBrokenPipeSignal();
    returnFreedMemoryPromptly();
    QApplication::setApplicationName(QStringLiteral("QuiloDesktop"));
    QApplication::setOrganizationName(QStringLiteral("Quilo"));
    QApplication::setApplicationVersion(QStringLiteral(QUILO_VERSION));
    QApplication::setDesktopFileName(QString::fromLatin1(kApplicationId));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication app(argc, argv);
    // Past this point the program's end waits for no computing thread for long.
    EndWithoutWaitingForComputing end;
    // A quit asked for by a signal before the program is up (while the window
    // saying the library cannot be opened is shown) ends it there; once the
    // delegate is there, it takes the delegate's road (below).
    SignalHandler signalHandler;
    bool quitBySignal = false;
    QMetaObject::Connection earlyQuit =
        QObject::connect(&signalHandler, &SignalHandler::terminationRequested, &app, [&quitBySignal](int signalNumber) {
            log(LogCategory::app).info("main: signal {} received, quitting", pub(signalNumber));
            quitBySignal = true;
            QCoreApplication::exit(0);
        });
    // No question of a screen reader or an inspection tool brings the program down.
    guardAccessibilityBridge();
    ui::passOverMessageWindowSymbols();
    ui::installFocusStyle();
    QApplication::setApplicationDisplayName(uiText("app_name"));
    QApplication::setWindowIcon(QIcon::fromTheme(QString::fromLatin1(kApplicationId)));

    // A second launch brings the running program's window forward and ends.
    SingleInstance instance(SingleInstance::defaultFolder());
    if (instance.claim() == SingleInstance::Role::secondary) {
        log(LogCategory::app).info("main: Quilo Desktop is already running; asked it to show its window");
        return end.withStatus(EXIT_SUCCESS);
    }

    // Without its library the program cannot do anything useful; the store is
    // left exactly as it is for the user (or a newer version) to deal with.
    const QString storePath = appStoreURL();
    const bool storeExisted = QFileInfo::exists(storePath);
    auto container = ModelContainer::open(storePath);
    if (!container) {
        // In the log's own form, as every other line on standard error; the
        // reason shows in full, since a terminal may be all the user has.
        log(LogCategory::app).error("Could not create ModelContainer: {}", pub(container.error().message));
        // Started from the desktop's menu there is no terminal to read that line.
        if (hasDisplay()) {
            const StoreOpenNotice notice = storeOpenNotice(container.error(), storePath, storeExisted);
            ui::showStoreCannotOpen(notice.title, notice.problem, notice.detail);
        }
        // Asked to quit while it said so: a quit like every other.
        return end.withStatus(quitBySignal ? EXIT_SUCCESS : EXIT_FAILURE);
    }
    ModelContainer& store = **container;
    // A year of dictations takes a while to read: beside the main thread, so
    // that the window and the tray answer meanwhile.
    preloadLibrary(store.mainContext());

    auto* jsonPreferences = qobject_cast<platform::JsonFilePreferences*>(&platform::Preferences::shared());
    AppDelegate::Services services = AppDelegate::sharedServices();
    // Choices the preferences file has not taken by the time the program
    // quits are saved then, or the user hears that they are lost.
    if (jsonPreferences) {
        services.saveUnsavedPreferences = [jsonPreferences] { return jsonPreferences->saveNow(); };
        services.noteUnsavedPreferences = [jsonPreferences](const platform::PreferencesProblem& problem) {
            jsonPreferences->noteUnsavedAtQuit(problem.unsaved);
        };
        if (hasDisplay())
            services.tellUnsavedPreferences = [jsonPreferences](QWidget* over, platform::PreferencesProblem problem) {
                return ui::tellPreferencesUnsavedAtQuit(over, std::move(problem),
                                                        [jsonPreferences] { return jsonPreferences->saveNow(); });
            };
    }
    // A snippet's expansion or a paste under way finishes before the program
    // ends, with the user's clipboard back.
    services.insertionsUnderWay = [] {
        return SnippetsService::shared().isExpanding() || ClipboardService::shared().transactions().isBusy();
    };
    services.stopInsertions = [] { SnippetsService::shared().stop(); };
    AppDelegate delegate(std::move(services));
    AppState appState;
    appState.setPanel(&ToastManager::shared());
    // The picker Alt+Space opens over other applications.
    ui::CorrectionPanel correctionPanel;
    CorrectionService::setSharedPanel(&correctionPanel);

    // The one window: onboarding until it is complete, then the main window.
    // Closing it during onboarding quits, by the same road as every quit (Ctrl+Q
    // too); without a tray, closing it afterwards keeps it in the taskbar.
    ui::CoordinatorWindowState<AppState> windowState(appState);
    ui::WindowRootOptions windowOptions;
    windowOptions.quit = [&delegate] { delegate.requestQuit(); };
    windowOptions.hasTray = [&delegate] { return delegate.hasTray(); };
    ui::WindowRoot window(windowState, store, platform::Preferences::shared(), std::move(windowOptions));
    delegate.mainWindow = &window;
    // A change the preferences file does not take holds while the program
    // runs, and is saved as soon as the file takes it: the user hears of it
    // each time the file fails after it took a change.
    if (jsonPreferences)
        QObject::connect(
            jsonPreferences, &platform::JsonFilePreferences::saveFailed, &window,
            [&window](const platform::PreferencesProblem& problem) { ui::tellAboutPreferences(&window, &problem); });
    delegate.applicationWillFinishLaunching();
    // The library's file removed while the program runs: said at the save that
    // finds it, naming the file, with what became of what was saved before.
    ui::tellAboutStoreFile(&window, store.mainContext());
    // The note that lets the next start unmute what a crashed run left muted
    // is not written: the user hears of it, beside the window, even during a dictation.
    ui::tellAboutMuteNote(&window, SystemVolumeController::shared());

    // Every way of quitting takes the delegate's one road.
    QObject::disconnect(earlyQuit);
    QObject::connect(&signalHandler, &SignalHandler::terminationRequested, &delegate, [&delegate](int signalNumber) {
        log(LogCategory::app).info("main: signal {} received, quitting", pub(signalNumber));
        delegate.requestQuit(AppDelegate::QuitRequest::unattended);
    });
    // The session manager asks for every save of the session, not only at
    // its end (a desktop saves sessions while they go on): what the program
    // keeps is saved, and it goes on.
    const auto sessionSaved = [jsonPreferences](QSessionManager&) {
        log(LogCategory::app).info("main: the session manager saves the session; saving the preferences");
        if (jsonPreferences) jsonPreferences->saveNow();
    };
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &delegate, sessionSaved);
    QObject::connect(&app, &QGuiApplication::saveStateRequest, &delegate, sessionSaved);
    // Its end: the manager tells the program to go (Qt turns it into a quit
    // event), which takes the delegate's road like every other quit.
    SessionEnd sessionEnd([&delegate] {
        log(LogCategory::app).info("main: the session is ending, quitting");
        delegate.requestQuit(AppDelegate::QuitRequest::unattended);
    });
    app.installEventFilter(&sessionEnd);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate,
                     [&delegate] { delegate.applicationWillTerminate(); });
    // Whichever way the program ends, no key it pressed stays down after it.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate,
                     [] { ClipboardService::shared().injector().letGoOfEverything(); });
    // The user's clipboard, put back by this program after a paste, outlives it.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate,
                     [] { ClipboardService::shared().clipboard().keepAfterExit(); });
    // A transcription the quit dropped, or a model being loaded, stops computing.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate,
                     [] { TranscriptionRuntime::shared().stopComputing(); });
    // A key the keyring has not stored by now is told at the next start.
    QObject::connect(&delegate, &AppDelegate::terminating, &delegate,
                     [] { AISettings::shared().noteUnstoredAtQuit(); });
    QObject::connect(&instance, &SingleInstance::activationRequested, &delegate, [&delegate] {
        log(LogCategory::app).info("main: another launch asked for the window");
        delegate.applicationShouldHandleReopen();
    });

    LaunchWiring launch({store, platform::Preferences::shared(), SettingsManager::shared(), &EngineSettings::shared(),
                         &delegate, &appState});
    // The writing tools: Alt+Space goes to the correction service; typed text
    // and resets go to the snippet service. Both get the library here, the
    // snippet service the coordinator's state too.
    CorrectionService& corrections = CorrectionService::shared();
    SnippetsService& snippets = SnippetsService::shared();
    delegate.onOptionSpace = [&corrections] { corrections.trigger(); };
    delegate.onCharacterTyped = [&snippets](const QString& text) { snippets.handleTyped(text); };
    delegate.onTextInputReset = [&snippets] { snippets.resetBuffer(); };
    delegate.onKeyStreamMark = [&snippets](quint64 client, quint32 tag) { snippets.onKeyStreamMark(client, tag); };
    launch.handOverToWritingTools = [&corrections, &snippets, &store, &appState] {
        corrections.setModelContainer(&store);
        snippets.setModelContainer(&store);
        QPointer<AppState> state(&appState);
        snippets.setRecordingProbe(
            [state] { return state && state->recordingStatus().kind == AppState::RecordingStatus::Kind::recording; });
        // Keys typed into the picker are not the field's text, and neither is
        // what came before it once the correction has been pasted.
        snippets.setPickerProbe([&corrections] { return corrections.isBusy(); });
        QObject::connect(&corrections, &CorrectionService::finished, &snippets, &SnippetsService::resetBuffer,
                         Qt::UniqueConnection);
    };
    // The library opened but its first rows do not fit on the disk: said as
    // when it cannot be opened at all, and the program ends the same way.
    bool storeFull = false;
    launch.storeFull = [&delegate, &storeFull, storePath, storeExisted](const StoreError& error) {
        if (std::exchange(storeFull, true)) return;
        QTimer::singleShot(0, &delegate, [&delegate, error, storePath, storeExisted] {
            if (hasDisplay()) {
                const StoreOpenNotice notice = storeOpenNotice(error, storePath, storeExisted);
                ui::showStoreCannotOpen(notice.title, notice.problem, notice.detail);
            }
            delegate.requestQuit();
        });
    };
    QObject::connect(&window, &ui::WindowRoot::contentAppeared, &delegate, [&launch] { launch.launchWiring(); });

    log(LogCategory::app).info("main: Quilo Desktop {} started", pub(QCoreApplication::applicationVersion()));
    QTimer::singleShot(0, &delegate, [&delegate, &window, jsonPreferences] {
        // A run killed during a recording left the output muted: unmute it before anything else can mute.
        SystemVolumeController::shared().restoreAfterUnexpectedExit();
        // A run killed in the middle of a paste, while the user held a modifier, left it down.
        ClipboardService::shared().injector().releaseKeysLeftDown();
        delegate.applicationDidFinishLaunching();
        delegate.showMainWindow();
        // The user's choices are gone with a preferences file that could not
        // be read: say so, why, and where the file is.
        if (jsonPreferences) {
            const auto problem = jsonPreferences->takeReadProblem();
            ui::tellAboutPreferences(&window, problem ? &*problem : nullptr);
            // A change made before there was a window to say it in (the engine
            // settings replacing a model that is gone) that the file did not take.
            if (const auto unsaved = jsonPreferences->saveNow()) ui::tellAboutPreferences(&window, &*unsaved);
            // The last run ended by a signal or with the session, with choices the file did not take.
            if (const QStringList lost = preferenceNames(jsonPreferences->takeUnsavedAtLastQuit()); !lost.isEmpty())
                ui::showWarning(&window, QStringLiteral("alert.preferencesLostAtQuit"),
                                "preferences_lost_last_quit_title",
                                uiTextArg("preferences_lost_last_quit_detail", {lost.join(QStringLiteral(", "))}));
        }
        // The last run quit before the keyring stored a key the user typed:
        // the keyring holds an earlier one (or none), which must not pass for it.
        if (const QStringList vendors = AISettings::shared().vendorsWithKeysLostAtQuit(); !vendors.isEmpty())
            ui::showWarning(&window, QStringLiteral("alert.keysNotStored"), "keys_not_stored_title",
                            uiTextArg("keys_not_stored_detail", {vendors.join(QStringLiteral(", "))}));
    });
    const int status = app.exec();
    appState.setStatusIcon(nullptr);
    appState.setPanel(nullptr);
    CorrectionService::setSharedPanel(nullptr);
    log(LogCategory::app).info("main: Quilo Desktop stopped");
    return end.withStatus(storeFull ? EXIT_FAILURE : status);
}

EndWithoutWaitingForComputing::~EndWithoutWaitingForComputing()
{
    // Everything of the program has been put away by now (the library
    // closed, the preferences saved); Qt's application, as it goes, would
    // wait for its computing threads without bound.
    if (QThreadPool::globalInstance()->waitForDone(int(kComputingWait.count()))) return;
    log(LogCategory::app)
        .notice("main: work still computing on {} threads (told to stop); not waiting for it",
                pub(qint64(QThreadPool::globalInstance()->activeThreadCount())));
    std::fflush(nullptr);
    std::_Exit(m_status);
}

void endProcess(int status)
{
    // What waits there are reads and writes of other programs; the library is
    // closed and every file of ours written by now.
    constexpr int kBoundMs = 1000;
    if (!waitingPool().waitForDone(kBoundMs)) {
        log(LogCategory::app)
            .notice("main: {} calls to other programs (such as the keyring) still unanswered; not waiting for them",
                    pub(qint64(waitingPool().activeThreadCount())));
        std::fflush(nullptr);
        std::_Exit(status);
    }
    std::exit(status);
}

}  // namespace quilo
