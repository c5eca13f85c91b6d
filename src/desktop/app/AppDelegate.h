#pragma once

#include "core/Paths.h"
#include "desktop/model/EngineSettings.h"
#include "desktop/model/Recording.h"
#include "desktop/pipeline/AppState.h"
#include "desktop/pipeline/TrayMenuModel.h"
#include "platform/prefs/Preferences.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QMenu;
class QWidget;

namespace quilo::platform {
class Preferences;
class WindowSystem;
}  // namespace quilo::platform

namespace quilo {

class HotKeyManager;
class ModelContainer;
class ModelContext;
class SettingsManager;
class StatusItemController;
class SystemVolumeController;
class RecordingFileManager;

// The text of the tray menu's first line.
QString statusLineText(const AppState::RecordingStatus& status, const EngineSettings::PreparationState& preparation);

// Prepares the transcription engine for the configuration in force.
QCoro::Task<void> prepareActiveEngineOnMainActor(EngineSettings& engineSettings);

// The application's delegate: the launch steps that need no database (the
// sweep of abandoned recordings, the tray icon and its menu, the key tap and
// its capability watch), the tray menu and its actions, the key gestures
// turned into dictation calls, the main window's presence, and the one road
// by which the program quits. Main thread only.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    static constexpr auto kPermissionCheckInterval = std::chrono::seconds(2);

    struct Services {
        HotKeyManager* hotKeys = nullptr;
        EngineSettings* engineSettings = nullptr;
        SettingsManager* settings = nullptr;
        platform::Preferences* defaults = nullptr;
        SystemVolumeController* volume = nullptr;
        // Where temporary recordings live (the launch sweep cleans it).
        DirectoryProvider recordingsDirectory;
        RecordingFileManager* fileManager = nullptr;
        // Makes the tray icon; the real tray when empty.
        std::function<std::unique_ptr<StatusItemController>()> makeStatusItem;
        // Puts text on the clipboard; the system clipboard when empty.
        std::function<void(const QString&)> copyText;
        // Ends the event loop; QCoreApplication::exit when empty.
        std::function<void()> quitApplication;
        // Holds the main window's taskbar hint; the system's when none.
        platform::WindowSystem* windows = nullptr;
        // Whether a key typed into the settings is still on its way to the
        // keyring; a quit waits for it, but no longer than kKeyringQuitWait.
        std::function<bool()> keyringWritesPending;
        // Notes in the preferences the keys the keyring has not stored by the
        // end of that wait, for the next start to tell: before the quit's last
        // save, so that a note the file does not take is told with the rest.
        std::function<void()> noteUnstoredKeys;
        // Saves the changes of the preferences that the file has not taken
        // yet: why they still cannot be saved, or none. A quit tries it last,
        // and asks the user about the choices of theirs among them.
        std::function<std::optional<platform::PreferencesProblem>()> saveUnsavedPreferences;
        // Tells the user, over the main window, that such changes are lost
        // when the program quits, and finishes once they are saved after all
        // (true) or the user lets them go (false); a quit waits for it. When
        // empty, the log alone says it.
        std::function<QCoro::Task<bool>(QWidget* over, platform::PreferencesProblem problem)> tellUnsavedPreferences;
        // Notes, for the next start to tell, the changes of the preferences a
        // quit that asks nobody ends without (the file did not take them).
        std::function<void(const platform::PreferencesProblem& problem)> noteUnsavedPreferences;
        // Whether text is on its way into another application (a snippet's
        // expansion, a paste) or the user's clipboard is not back yet: a quit
        // waits for it, but no longer than kInsertionQuitWait.
        std::function<bool()> insertionsUnderWay;
        // From a quit on, no insertion starts, and one whose keys have not
        // gone out yet is called off (a snippet's trigger stays as typed).
        std::function<void()> stopInsertions;
    };
    // How long a quit waits for an insertion under way: the paste's own wait
    // for the field, and reading the user's clipboard, fit within it.
    static constexpr auto kInsertionQuitWait = std::chrono::seconds(8);
    // How long a quit waits for the keyring to answer a write under way: a
    // keyring that does not answer holds a call for about 25 s, and a quit
    // must not linger (a logout ends the program soon after anyway). What is
    // not stored by then is told at the next start.
    static constexpr auto kKeyringQuitWait = std::chrono::seconds(3);
    static Services sharedServices();

    explicit AppDelegate(Services services, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Handed over by the launch wiring; each may be absent before it runs.
    QPointer<AppState> appState;
    ModelContainer* modelContainer = nullptr;
    QPointer<QWidget> mainWindow;

    // Launch.
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    void configure();

    // Works the menu out anew from the coordinator, the engine, the settings
    // mirror and the newest recordings, and shows it. The tray host hears of
    // it only when something shown changed, and then once.
    void rebuildMenu();
    QList<Recording> recentRecordings();

    // Menu actions.
    void selectLanguage(const QString& code);
    void copyRecording(const QString& content);
    void saveLastToNotes();
    void openAppAction() { showMainWindow(); }
    void quitAction() { requestQuit(); }

    // The window.
    void showMainWindow();
    void setShowInDock(bool show);
    // Whether the main window appears in the taskbar: as the preference says,
    // and always while there is no tray to reach the program from.
    bool mainWindowInTaskbar() const;
    // A second launch asked for the window.
    void applicationShouldHandleReopen() { showMainWindow(); }

    // Quitting. Every way of quitting calls requestQuit(): it terminates at once
    // when nothing is in flight, else after the coordinator has cleaned up
    // and the user has been told of choices that could not be saved, and a
    // second request meanwhile starts no second one.
    //
    // A quit from a signal or the end of the session asks nobody: what the
    // preferences file still does not take is noted for the next start.
    enum class TerminateReply { now, later };
    enum class QuitRequest { byUser, unattended };
    void requestQuit(QuitRequest request = QuitRequest::byUser);
    TerminateReply applicationShouldTerminate(QuitRequest request = QuitRequest::byUser);
    void applicationWillTerminate();
    bool terminationCleanupInProgress() const { return m_terminationCleanupInProgress; }
    bool hasTerminated() const { return m_terminated; }

    // The key tap and its capability watch.
    void startPermissionMonitoring();
    void checkAccessibility();
    void setupHotKeys();

    // Where the writing tools plug in their key handling.
    std::function<void()> onOptionSpace;
    std::function<void(const QString&)> onCharacterTyped;
    std::function<void()> onTextInputReset;
    // A mark of the key stream (HotKeyManager::keyStreamMarked), in its place
    // among the typed text and resets.
    std::function<void(quint64 client, quint32 tag)> onKeyStreamMark;

    StatusItemController* statusItemController() const { return m_statusItemController.get(); }
    QMenu* menu() const { return m_menu.get(); }
    bool hasTray() const;
    bool isPermissionWatchRunning() const { return m_permissionCheckTimer.isActive(); }

Q_SIGNALS:
    // The menu has been worked out again (whether or not anything shown changed).
    void menuRebuilt();
    void terminating();

private:
    // A change of the recording status: the menu follows it, with the
    // recordings read last unless the store has changed them since.
    void followStatus();
    void updateMenu();
    void showMenu(const TrayMenuModel& model);
    void watchRecordings();
    void observeEngineSettings();
    void applyTaskbarPresence();
    void showInDockChanged();
    void terminateNow();
    // A write a menu entry asked for failed: what was not saved, and why.
    void tellStoreFailure(const char* titleKey, const QString& subject, const StoreError& error);
    // Changes of the preferences still not saved after one more try, when
    // the user can be told of them (else the log says it, and none).
    std::optional<platform::PreferencesProblem> unsavedPreferences();
    // A quit that asks nobody: the preferences are saved once more, and what
    // is still not saved is noted for the next start.
    void settlePreferencesUnattended();

    Services m_services;
    QTimer m_permissionCheckTimer;
    std::optional<bool> m_lastAccessibilityGrantedState;
    std::vector<QMetaObject::Connection> m_engineSettingsConnections;
    bool m_hotKeysConnected = false;
    bool m_writingShowInDock = false;
    bool m_terminationCleanupInProgress = false;
    bool m_terminated = false;
    // A quit from a signal or the end of the session came: nobody is asked.
    bool m_unattendedQuit = false;
    // The user is being asked about choices not saved.
    bool m_askingUser = false;
    // The menu outlives the tray icon that shows it.
    std::unique_ptr<QMenu> m_menu;
    // What the menu shows now; none before it is first filled.
    std::optional<TrayMenuModel> m_shownModel;
    // The context whose library index gives the newest recordings.
    QPointer<ModelContext> m_watchedContext;
    QMetaObject::Connection m_recordingsWatch;
    std::unique_ptr<StatusItemController> m_statusItemController;
};

}  // namespace quilo
