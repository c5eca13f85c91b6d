#pragma once

#include "desktop/model/AppSettings.h"
#include "desktop/ui/common/Dialogs.h"
#include "desktop/ui/settings/SettingsSwitches.h"

#include <QWidget>
#include <functional>

class QAbstractButton;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace quilo {
class AIEngine;
class EngineSettings;
class SettingsManager;
class UpdateService;
struct StoreError;
namespace platform {
class LoginItem;
class Preferences;
class UrlOpener;
}  // namespace platform
}  // namespace quilo

namespace quilo::ui {

class MainWindowState;
class SwitchButton;

// What the settings page works with besides the store and the window state.
struct SettingsPageServices {
    SettingsManager& mirror;
    AIEngine& aiEngine;
    EngineSettings& engineSettings;
    UpdateService& updates;
    platform::LoginItem& loginItem;
    platform::UrlOpener& urlOpener;
    // Whether a tray icon lets the user reach the program without the taskbar;
    // without one the window always stays in the taskbar.
    std::function<bool()> trayAvailable;

    // Sections made elsewhere; left out while empty (tests of the page alone).
    std::function<QWidget*()> transcriptionSection;
    std::function<QWidget*()> languageModelEngineSection;
    // The strip shown above the default prompt while no language model is set
    // up, with the page's title and message (display texts).
    std::function<QWidget*(const QString& title, const QString& message)> notConfiguredBanner;

    // The program's own services.
    static SettingsPageServices shared();
};

// The settings tab: one scrolling column of grouped cards. Every change is
// stored the moment it is made. Switches and the prompt show what is stored:
// a save that fails shows the stored value again and says so. Launch at login
// shows whether the autostart entry is really there.
//
// The taskbar switch writes the preference "quilo.app.showInDock"; the shell
// applies it on that preference's change signal.
//
// Object names: "settings" (the page); switches "settings.launchAtLogin",
// "settings.showInDock", "settings.muteAudio", "settings.snippets",
// "settings.skipPolishing"; "settings.defaultPrompt" (the section),
// "settings.promptEditor", "settings.promptCounter", "settings.resetPrompt",
// "settings.notConfiguredBanner"; "settings.rerunSetup"; "settings.version",
// "settings.updateBox", "settings.updateVersion", "settings.changelog",
// "settings.downloadUpdate"; links "settings.website", "settings.privacyPolicy",
// "settings.terms"; "settings.transcriptionSlot", "settings.engineSlot",
// "privacy" (see PrivacySettingsSection). Failures: "settings.saveFailed",
// "settings.launchAtLoginFailed".
class SettingsView : public QWidget {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxPromptLength = AppSettings::kMaxDefaultPromptLength;

    SettingsView(ModelContext& context, MainWindowState& state, platform::Preferences& preferences,
                 SettingsPageServices services, QWidget* parent = nullptr);

    // Fills the page from the settings record (creating it when missing) and
    // from the autostart entry; runs no change handler.
    void loadSettings();
    // Every edit of the prompt: keeps the first 500 characters, stores and mirrors them.
    // Each key typed saves: a failure is read out again only after a new action.
    void saveDefaultPrompt(const QString& text, SameFailure sameFailure = SameFailure::toldAgain);
    void resetDefaultPrompt();

    // The running version, "1.0" when the build names none.
    static QString appVersion();
    // The maker's page at `path` ("/", "/privacy/", "/terms/") on the build's site.
    static QString websiteAddress(const QString& path);

    // Page state.
    bool launchAtLogin() const { return m_launchAtLogin; }
    bool showInDock() const { return m_showInDock; }
    bool muteAudioWhileRecording() const { return m_shown.muteAudioWhileRecording; }
    bool snippetsEnabled() const { return m_shown.snippetsEnabled; }
    bool skipPolishingForDefault() const { return m_shown.skipPolishingForDefault; }
    QString defaultPrompt() const { return m_defaultPrompt; }

private:
    QWidget* buildGeneral();
    QWidget* buildDictationMode();
    QWidget* buildDefaultPrompt();
    QWidget* buildSetup();
    QWidget* buildAbout();

    void setLaunchAtLogin(bool on);
    void setShowInDock(bool on);
    // One of the record's switches (settingsSwitches()).
    void setRecordSwitch(const SettingsSwitch& descriptor, bool on);
    QWidget* recordSwitchRows(SettingsGroup group);
    void rerunSetup();

    // `subject` says what was not saved and what holds instead.
    void reportSaveFailure(const QString& subject, const StoreError& error,
                           SameFailure sameFailure = SameFailure::toldAgain);
    void showPageState();
    void showPrompt();
    void showEngineState();
    void showUpdate();

    ModelContext& m_context;
    MainWindowState& m_state;
    platform::Preferences& m_preferences;
    SettingsPageServices m_services;

    bool m_launchAtLogin = false;
    bool m_showInDock = true;
    QString m_defaultPrompt;
    // The record's switches as shown (only their fields count).
    AppSettings m_shown;
    bool m_trayAvailable = true;

    SwitchButton* m_launchSwitch = nullptr;
    SwitchButton* m_dockSwitch = nullptr;
    QList<std::pair<const SettingsSwitch*, SwitchButton*>> m_recordSwitches;
    QWidget* m_promptSection = nullptr;
    QWidget* m_banner = nullptr;
    QPlainTextEdit* m_promptEditor = nullptr;
    QLabel* m_promptCounter = nullptr;
    QPushButton* m_resetButton = nullptr;
    QWidget* m_updateDivider = nullptr;
    QWidget* m_updateBox = nullptr;
    QLabel* m_updateVersion = nullptr;
    QVBoxLayout* m_changelog = nullptr;
};

}  // namespace quilo::ui
