#include "desktop/app/AppDelegate.h"

#include "core/Async.h"
#include "core/Log.h"
#include "desktop/ai/AISettings.h"
#include "desktop/app/TaskbarPresence.h"
#include "desktop/model/AppSettings.h"
#include "desktop/model/LanguageChoice.h"
#include "desktop/model/LibraryIndex.h"
#include "desktop/model/ModelContainer.h"
#include "desktop/model/ModelContext.h"
#include "desktop/model/NoteActions.h"
#include "desktop/model/PreferenceKeys.h"
#include "desktop/model/PreferencesFailure.h"
#include "desktop/model/Rule.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/pipeline/HotKeyManager.h"
#include "desktop/pipeline/RecordingService.h"
#include "desktop/pipeline/SystemVolumeController.h"
#include "desktop/pipeline/TemporaryRecordings.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/common/Dialogs.h"
#include "desktop/ui/tray/StatusItemController.h"
#include "desktop/ui/tray/TrayMenu.h"
#include "platform/PlatformFactory.h"
#include "platform/prefs/Preferences.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QMenu>
#include <QWidget>

namespace quilo {

namespace {
const Logger& appLog() { return log(LogCategory::app); }
const Logger& hotkeyLog() { return log(LogCategory::hotkey); }

// Runs `work` on a later turn of the event loop, unless the delegate is gone by then.
template <typename F>
void later(AppDelegate* delegate, F work)
{
    QMetaObject::invokeMethod(delegate, std::move(work), Qt::QueuedConnection);
}
}  // namespace

QString statusLineText(const AppState::RecordingStatus& status, const EngineSettings::PreparationState& preparation)
{
    using Kind = AppState::RecordingStatus::Kind;
    const bool engineFailed = preparation.kind == EngineSettings::PreparationState::Kind::failed;
    switch (status.kind) {
    case Kind::idle: return uiText(engineFailed ? "error_engine_unavailable" : "status_ready");
    case Kind::processing: return uiText(engineFailed ? "error_engine_unavailable" : "status_processing");
    case Kind::recording: return uiText("status_recording");
    case Kind::error: return status.message;
    }
    return uiText("status_ready");
}

QCoro::Task<void> prepareActiveEngineOnMainActor(EngineSettings& engineSettings)
{
    co_await engineSettings.prepareIfNeeded();
}

AppDelegate::Services AppDelegate::sharedServices()
{
    Services s;
    s.hotKeys = &HotKeyManager::shared();
    s.engineSettings = &EngineSettings::shared();
    s.settings = &SettingsManager::shared();
    s.defaults = &platform::Preferences::shared();
    s.volume = &SystemVolumeController::shared();
    s.recordingsDirectory = [] { return RecordingService::recordingsDirectory(); };
    s.fileManager = &RecordingFileManager::defaultManager();
    s.keyringWritesPending = [] { return AISettings::shared().hasSecretWritesInFlight(); };
    s.noteUnstoredKeys = [] { AISettings::shared().noteUnstoredAtQuit(); };
    return s;
}

AppDelegate::AppDelegate(Services services, QObject* parent) : QObject(parent), m_services(std::move(services))
{
    if (!m_services.makeStatusItem)
        m_services.makeStatusItem = [] {
            return std::make_unique<StatusItemController>(StatusItemController::Tray::system);
        };
    if (!m_services.copyText)
        m_services.copyText = [](const QString& text) {
            QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
        };
    // exit(), not quit(): the windows are not asked to close on the way out,
    // so closing them cannot count as the user's own close.
    if (!m_services.quitApplication) m_services.quitApplication = [] { QCoreApplication::exit(0); };
    if (!m_services.windows) m_services.windows = &platform::PlatformFactory::windowSystem();
    if (!m_services.fileManager) m_services.fileManager = &RecordingFileManager::defaultManager();
    m_permissionCheckTimer.setInterval(kPermissionCheckInterval);
    connect(&m_permissionCheckTimer, &QTimer::timeout, this, &AppDelegate::checkAccessibility);
    // The settings page's taskbar switch writes the preference; it takes effect here.
    if (m_services.defaults) {
        connect(m_services.defaults, &platform::Preferences::changed, this, [this](const QString& key) {
            if (key == QLatin1String(PreferenceKeys::showInDock) && !m_writingShowInDock) showInDockChanged();
        });
    }
}

AppDelegate::~AppDelegate()
{
    for (const auto& c : m_engineSettingsConnections) disconnect(c);
    if (m_statusItemController) m_statusItemController->teardown();
}

// MARK: launch

void AppDelegate::applicationWillFinishLaunching() { applyTaskbarPresence(); }

void AppDelegate::applicationDidFinishLaunching()
{
    if (m_services.recordingsDirectory) {
        if (const auto directory = m_services.recordingsDirectory())
            removeAbandonedRecordings(*directory, *m_services.fileManager);
    }
    m_statusItemController = m_services.makeStatusItem();
    if (m_statusItemController) {
        // A panel that starts after the program brings the tray: the window may now leave the taskbar.
        connect(m_statusItemController.get(), &StatusItemController::trayShown, this, [this] {
            rebuildMenu();
            applyTaskbarPresence();
        });
    }
    rebuildMenu();
    startPermissionMonitoring();
    applyTaskbarPresence();
}

void AppDelegate::configure()
{
    if (m_statusItemController) {
        QPointer<AppDelegate> self(this);
        m_statusItemController->onStatusChange = [self] {
            if (self) self->followStatus();
        };
    }
    observeEngineSettings();
    rebuildMenu();
}

void AppDelegate::observeEngineSettings()
{
    if (!m_engineSettingsConnections.empty() || !m_services.engineSettings) return;
    // A language chosen elsewhere (the status page) reaches the menu through the mirror.
    if (SettingsManager* mirror = m_services.settings) {
        m_engineSettingsConnections.push_back(
            connect(mirror, &SettingsManager::currentLanguageChanged, this, &AppDelegate::rebuildMenu));
        m_engineSettingsConnections.push_back(
            connect(mirror, &SettingsManager::recentLanguagesChanged, this, &AppDelegate::rebuildMenu));
    }
    EngineSettings* engine = m_services.engineSettings;
    // The settings object emits only real changes, always on the main thread.
    m_engineSettingsConnections.push_back(
        connect(engine, &EngineSettings::languageAvailabilityChanged, this, [this, engine] {
            appLog().debug("Rebuilding tray menu for {} transcription languages",
                           pub(engine->languageAvailability().codes().size()));
            rebuildMenu();
        }));
    m_engineSettingsConnections.push_back(
        connect(engine, &EngineSettings::preparationStateChanged, this, [this, engine] {
            appLog().debug("Rebuilding tray menu for engine preparation state {}",
                           pub(engine->preparationState().debugDescription()));
            rebuildMenu();
        }));
}

// MARK: menu

void AppDelegate::rebuildMenu()
{
    if (!m_statusItemController) return;
    watchRecordings();
    updateMenu();
}

void AppDelegate::followStatus()
{
    if (!m_statusItemController) return;
    watchRecordings();
    updateMenu();
}

void AppDelegate::watchRecordings()
{
    ModelContext* context = modelContainer ? &modelContainer->mainContext() : nullptr;
    if (context == m_watchedContext) return;
    disconnect(m_recordingsWatch);
    m_watchedContext = context;
    if (!context) return;
    // The newest come from the library's index, which every save keeps
    // current: a rebuild reads nothing. A status change, which comes at the
    // press and the release of the dictation key, shows what the last save
    // wrote; the menu follows at once only when every row was read (the
    // library's rows arrived at the start, or another program wrote them).
    m_recordingsWatch =
        connect(&RecordingIndex::of(*context), &LibraryIndexBase::changed, this, [this](const QList<qint64>& rowIds) {
            if (rowIds.isEmpty()) updateMenu();
        });
}

void AppDelegate::updateMenu()
{
    EngineSettings* engine = m_services.engineSettings;
    TrayMenuInputs inputs;
    inputs.statusLine = appState && engine ? statusLineText(appState->recordingStatus(), engine->preparationState())
                                           : QStringLiteral("Quilo");
    if (m_services.settings) inputs.currentLanguage = m_services.settings->currentLanguage();
    if (engine) {
        inputs.availableCodes = engine->languageAvailability().codes();
        inputs.supportsLanguageSelection = engine->supportsLanguageSelection();
        inputs.supportedLanguages = engine->supportedLanguages();
    }
    // From the settings mirror: resolving the record here could replace it
    // on a passing read failure while the user merely opens the menu.
    if (modelContainer && m_services.settings) inputs.recentLanguages = m_services.settings->recentLanguages();
    inputs.recentRecordings = recentRecordings();
    inputs.recordingsUnreadable =
        modelContainer && RecordingIndex::of(modelContainer->mainContext()).error().has_value();
    showMenu(makeTrayMenuModel(inputs));
    Q_EMIT menuRebuilt();
}

void AppDelegate::showMenu(const TrayMenuModel& model)
{
    // Every change of the menu is a message to the tray host, which then asks
    // for the menu again: one that changes nothing shown is not made.
    if (m_shownModel && *m_shownModel == model) return;
    if (m_shownModel && m_menu) {
        TrayMenuModel withNewStatus = *m_shownModel;
        withNewStatus.statusLine = model.statusLine;
        if (withNewStatus == model && setTrayStatusLine(*m_menu, model.statusLine)) {
            m_shownModel = model;
            return;
        }
    }

    QPointer<AppDelegate> self(this);
    TrayMenuActions actions;
    actions.selectLanguage = [self](const QString& code) {
        if (self) self->selectLanguage(code);
    };
    actions.copyRecording = [self](const QString& content) {
        if (self) self->copyRecording(content);
    };
    actions.saveLastToNotes = [self] {
        if (self) self->saveLastToNotes();
    };
    actions.openApp = [self] {
        if (self) self->openAppAction();
    };
    actions.quit = [self] {
        if (self) self->quitAction();
    };
    // Filled apart and then shown whole: filling the menu on show would send
    // the host a message per entry.
    auto next = std::make_unique<QMenu>();
    next->setObjectName(QStringLiteral("trayMenu"));
    fillTrayMenu(*next, model, actions);
    m_statusItemController->setMenu(next.get());
    if (QMenu* previous = std::exchange(m_menu, std::move(next)).release()) {
        // A menu open on the screen closes when the user is done with it.
        if (previous->isVisible())
            connect(previous, &QMenu::aboutToHide, previous, &QObject::deleteLater);
        else
            previous->deleteLater();
    }
    m_shownModel = model;
}

QList<Recording> AppDelegate::recentRecordings()
{
    if (!modelContainer) return {};
    RecordingIndex& index = RecordingIndex::of(modelContainer->mainContext());
    index.sync();  // another program may have written to the library
    const QList<Recording>& newestFirst = index.rows();
    return newestFirst.first(std::min<qsizetype>(newestFirst.size(), TrayMenuModel::kMaxRecordings));
}

void AppDelegate::selectLanguage(const QString& code)
{
    if (code.isEmpty() || !modelContainer) return;
    // A refused save is logged by the choice and told; the menu then shows
    // the stored language again and the engine prepares for it all the same.
    auto chosen =
        LanguageChoice(modelContainer->mainContext(), m_services.settings, LanguageOrigin::trayMenu).choose(code);
    rebuildMenu();
    if (!chosen) tellStoreFailure("language_save_failed", uiText("language_save_failed_detail"), chosen.error());
    if (EngineSettings* engine = m_services.engineSettings) {
        QPointer<EngineSettings> target(engine);
        later(this, [target] {
            if (target) prepareActiveEngineOnMainActor(*target);
        });
    }
}

void AppDelegate::copyRecording(const QString& content) { m_services.copyText(content); }

void AppDelegate::saveLastToNotes()
{
    if (!modelContainer) return;
    // A failure is logged by the action and told; a dictation already kept as
    // a note adds nothing and says nothing, and a new note says nothing either.
    auto saved = NoteActions(modelContainer->mainContext(), NoteOrigin::trayMenu).saveLatestRecording();
    if (!saved) tellStoreFailure("save_last_failed", uiText("save_last_failed_detail"), saved.error());
}

void AppDelegate::tellStoreFailure(const char* titleKey, const QString& subject, const StoreError& error)
{
    // The menu has no place of its own to say it: over the main window,
    // wherever it is (a window of its own when there is none).
    ui::showStoreFailure(mainWindow, QStringLiteral("tray.failure"), titleKey, subject, error);
}

// MARK: window

bool AppDelegate::hasTray() const
{
    // The icon is made only once a tray is there (asking Qt here would fix its choice too early).
    return m_statusItemController && m_statusItemController->statusItem();
}

bool AppDelegate::mainWindowInTaskbar() const
{
    if (!hasTray()) return true;
    return m_services.defaults ? showInDockPreference(*m_services.defaults) : true;
}

void AppDelegate::applyTaskbarPresence()
{
    if (mainWindow) setShownInTaskbar(mainWindow, mainWindowInTaskbar(), *m_services.windows);
}

void AppDelegate::setShowInDock(bool show)
{
    if (m_services.defaults) {
        // One reaction, below, whether or not the value changed.
        m_writingShowInDock = true;
        m_services.defaults->setValue(QLatin1String(PreferenceKeys::showInDock), show);
        m_writingShowInDock = false;
    }
    showInDockChanged();
}

void AppDelegate::showInDockChanged()
{
    applyTaskbarPresence();
    QPointer<AppDelegate> self(this);
    later(this, [self] {
        if (self) self->showMainWindow();
    });
}

void AppDelegate::showMainWindow()
{
    QWidget* window = mainWindow;
    if (!window) return;
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    applyTaskbarPresence();
    window->raise();
    window->activateWindow();
}

// MARK: termination

void AppDelegate::requestQuit(QuitRequest request)
{
    if (m_terminated) return;
    if (applicationShouldTerminate(request) == TerminateReply::now) terminateNow();
}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate(QuitRequest request)
{
    using Kind = AppState::RecordingStatus::Kind;
    const bool unattended = request == QuitRequest::unattended;
    if (unattended) m_unattendedQuit = true;
    // Nothing new goes into another application from now on.
    if (m_services.stopInsertions) m_services.stopInsertions();
    if (m_terminationCleanupInProgress) {
        // Asked again while the user is told of unsaved choices: they have
        // heard it. A signal or the end of the session meanwhile: nobody is
        // there to answer any more.
        if (m_askingUser) {
            if (unattended) {
                appLog().info("AppDelegate: quitting without waiting for an answer about the preferences");
                settlePreferencesUnattended();
            }
            return TerminateReply::now;
        }
        return TerminateReply::later;
    }
    const Kind kind = appState ? appState->recordingStatus().kind : Kind::idle;
    const bool dictationBusy = appState
        && (appState->hasProcessingRecordingFile() || appState->volumeMuteSessionID() || appState->isTransitioning()
            || (kind != Kind::idle && kind != Kind::error));
    const bool inserting = m_services.insertionsUnderWay && m_services.insertionsUnderWay();
    const auto keyringBusy = m_services.keyringWritesPending;
    const bool preferencesUnsaved = !m_unattendedQuit && unsavedPreferences().has_value();
    if (!dictationBusy && !inserting && !(keyringBusy && keyringBusy()) && !preferencesUnsaved) {
        if (m_unattendedQuit) settlePreferencesUnattended();
        return TerminateReply::now;
    }
    m_terminationCleanupInProgress = true;
    if (dictationBusy) appLog().info("AppDelegate: waiting for the dictation in flight to clean up before quitting");
    [](QPointer<AppDelegate> self, QPointer<AppState> state, bool dictation) -> QCoro::Task<void> {
        if (dictation && state) co_await state->prepareForTermination();
        if (!self || self->m_terminated) co_return;
        // Text on its way into another application: a trigger deleted with
        // nothing in its place, or the user's clipboard left behind, would be lost.
        if (const auto inserting = self->m_services.insertionsUnderWay; inserting && inserting()) {
            appLog().info("AppDelegate: waiting for the text under way to reach its field before quitting");
            const auto deadline = std::chrono::steady_clock::now() + kInsertionQuitWait;
            while (self && !self->m_terminated && inserting() && std::chrono::steady_clock::now() < deadline) {
                auto nap = sleepFor(std::chrono::milliseconds(20));
                co_await nap;
            }
            if (!self || self->m_terminated) co_return;
            if (inserting()) appLog().error("AppDelegate: quitting before the text under way reached its field");
        }
        // A key on its way to the keyring: a moment for it to be stored.
        const auto pending = self->m_services.keyringWritesPending;
        if (pending && pending()) {
            appLog().info("AppDelegate: waiting up to {} s for the keyring to store a key before quitting",
                          pub(qint64(kKeyringQuitWait.count())));
            const auto deadline = std::chrono::steady_clock::now() + kKeyringQuitWait;
            while (self && !self->m_terminated && pending() && std::chrono::steady_clock::now() < deadline) {
                auto nap = sleepFor(std::chrono::milliseconds(50));
                co_await nap;
            }
            if (!self || self->m_terminated) co_return;
            // What the keyring has not stored by now is noted now: the save below takes the note too.
            if (self->m_services.noteUnstoredKeys) self->m_services.noteUnstoredKeys();
        }
        if (self->m_unattendedQuit) {
            self->settlePreferencesUnattended();
        } else if (const auto problem = self->unsavedPreferences()) {
            // Choices the preferences file has not taken: the user hears that
            // they go with the program, and may free the disk and try again.
            appLog().info("AppDelegate: changes of the preferences are not saved; telling the user before quitting");
            self->m_askingUser = true;
            auto told = self->m_services.tellUnsavedPreferences(self->mainWindow.data(), *problem);
            const bool saved = co_await told;
            if (!self || self->m_terminated) co_return;
            self->m_askingUser = false;
            if (!saved)
                appLog().error(
                    "AppDelegate: quitting without the changes of the preferences that could not be saved, "
                    "as the user chose: {}",
                    pub(problem->unsaved.join(QStringLiteral(", "))));
        }
        self->m_terminationCleanupInProgress = false;
        self->terminateNow();
    }(QPointer<AppDelegate>(this), appState, dictationBusy);
    return TerminateReply::later;
}

void AppDelegate::settlePreferencesUnattended()
{
    if (!m_services.saveUnsavedPreferences) return;
    const auto problem = m_services.saveUnsavedPreferences();
    if (!problem) return;
    appLog().error("AppDelegate: quitting with changes of the preferences that could not be saved: {}",
                   pub(problem->unsaved.join(QStringLiteral(", "))));
    if (m_services.noteUnsavedPreferences && !preferenceNames(problem->unsaved).isEmpty())
        m_services.noteUnsavedPreferences(*problem);
}

std::optional<platform::PreferencesProblem> AppDelegate::unsavedPreferences()
{
    if (!m_services.saveUnsavedPreferences) return std::nullopt;
    auto problem = m_services.saveUnsavedPreferences();
    if (!problem) return std::nullopt;
    // What the program keeps for itself (a cache, a one-time flag) is no
    // choice of the user's to ask about; it was told as it failed.
    if (!m_services.tellUnsavedPreferences || preferenceNames(problem->unsaved).isEmpty()) {
        appLog().error("AppDelegate: quitting with changes of the preferences that could not be saved: {}",
                       pub(problem->unsaved.join(QStringLiteral(", "))));
        return std::nullopt;
    }
    return problem;
}

void AppDelegate::terminateNow()
{
    if (m_terminated) return;
    applicationWillTerminate();
    m_services.quitApplication();
}

void AppDelegate::applicationWillTerminate()
{
    if (m_terminated) return;
    m_terminated = true;
    Q_EMIT terminating();
    m_permissionCheckTimer.stop();
    for (const auto& c : m_engineSettingsConnections) disconnect(c);
    m_engineSettingsConnections.clear();
    if (m_services.volume) {
        if (const auto session = m_services.volume->activeSessionID()) m_services.volume->endMuteSession(*session);
    }
    if (m_statusItemController) m_statusItemController->teardown();
    if (m_services.hotKeys) m_services.hotKeys->teardown();
    appLog().info("AppDelegate: terminated cleanly");
}

// MARK: keys

void AppDelegate::setupHotKeys()
{
    if (!m_services.hotKeys) return;
    HotKeyManager* keys = m_services.hotKeys;
    keys->setup();
    if (m_hotKeysConnected) return;
    m_hotKeysConnected = true;
    // Each gesture is handled on a later turn, like a task started from the tap's report.
    connect(
        keys, &HotKeyManager::fnKeyDown, this,
        [this] {
            hotkeyLog().debug("fn key DOWN - starting recording");
            if (appState) appState->startRecording(AppState::RecordingMode::dictation);
        },
        Qt::QueuedConnection);
    connect(
        keys, &HotKeyManager::fnKeyUp, this,
        [this] {
            hotkeyLog().debug("fn key UP - stopping recording");
            if (appState) appState->stopRecording();
        },
        Qt::QueuedConnection);
    connect(
        keys, &HotKeyManager::noteModeDown, this,
        [this] {
            hotkeyLog().debug("Control+FN hold - starting note recording");
            if (appState) appState->startRecording(AppState::RecordingMode::note);
        },
        Qt::QueuedConnection);
    connect(
        keys, &HotKeyManager::noteModeUp, this,
        [this] {
            hotkeyLog().debug("Control+FN release - stopping note recording");
            if (appState) appState->stopRecording();
        },
        Qt::QueuedConnection);
    connect(
        keys, &HotKeyManager::optionSpace, this,
        [this] {
            if (onOptionSpace) onOptionSpace();
        },
        Qt::QueuedConnection);
    connect(
        keys, &HotKeyManager::characterTyped, this,
        [this](const QString& text) {
            if (onCharacterTyped) onCharacterTyped(text);
        },
        Qt::QueuedConnection);
    connect(
        keys, &HotKeyManager::textInputReset, this,
        [this] {
            if (onTextInputReset) onTextInputReset();
        },
        Qt::QueuedConnection);
    connect(
        keys, &HotKeyManager::keyStreamMarked, this,
        [this](quint64 client, quint32 tag) {
            if (onKeyStreamMark) onKeyStreamMark(client, tag);
        },
        Qt::QueuedConnection);
    connect(
        keys, &HotKeyManager::escapePressed, this,
        [this] {
            // Escape gives up a dictation still being processed; otherwise it is the application's.
            if (appState) appState->cancelProcessing();
        },
        Qt::QueuedConnection);
}

void AppDelegate::startPermissionMonitoring()
{
    setupHotKeys();
    m_permissionCheckTimer.start();
}

void AppDelegate::checkAccessibility()
{
    if (!m_services.hotKeys) return;
    HotKeyManager& keys = *m_services.hotKeys;
    const bool trusted = keys.accessibilityTrust().check().trusted;
    if (!m_lastAccessibilityGrantedState) {
        m_lastAccessibilityGrantedState = trusted;
        if (!trusted) return;
    } else {
        if (trusted == *m_lastAccessibilityGrantedState) return;
        m_lastAccessibilityGrantedState = trusted;
        if (!trusted) {
            hotkeyLog().error("Accessibility permission revoked, FN key disabled");
            keys.teardown();
            return;
        }
    }
    if (!keys.isTapInstalled() && keys.accessibilityTrust().check().trusted) {
        keys.installEventTap();
        if (!keys.hasWatchdog()) keys.startWatchdog();
        keys.markSetUp();
    }
    hotkeyLog().info("Accessibility permission granted, FN key active");
}

}  // namespace quilo
