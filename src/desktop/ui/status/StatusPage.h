#pragma once

#include "desktop/model/AppSettings.h"
#include "desktop/model/LibraryIndex.h"
#include "desktop/model/LiveQuery.h"
#include "desktop/model/PermissionChecker.h"
#include "desktop/model/Recording.h"
#include "desktop/ui/window/PageContext.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;

namespace quilo {
class AIEngine;
class EngineSettings;
class SettingsManager;
}  // namespace quilo

namespace quilo::ui {

class HeroView;
class LanguagePicker;
class NoEngineCard;
class PermissionsSection;
class RecentSection;

// The home page: whether dictation works now (the hero), what is missing (a
// card per permission, a card while no polishing engine is set up) and the
// three latest dictations; above them the dictation language, with the
// language picker while the engine lets the user choose, and a note while the
// chosen language makes Whisper translate into English.
//
// While shown it re-checks the permissions (on showing, on every activation
// of the program, and when a card's button is pressed), keeps the settings
// mirror in step with the settings record and the rules, and stores a chosen
// language, after which the mirror, the tray menu and the engine follow it.
// A failed save is shown, and the page then shows what is stored.
//
// Object names: "status", "status.toolbar", "status.language" (the picker's
// button; disabled, without its chevron, while the engine offers no choice),
// "status.languageName", "status.translation" and its
// popover "status.translationInfo", "status.failure" (a failed save), and
// those of HeroView, PermissionsSection, NoEngineCard, RecentSection and
// LanguagePicker.
class StatusPage : public QWidget {
    Q_OBJECT
public:
    struct Services {
        SettingsManager* settings = nullptr;
        EngineSettings* engineSettings = nullptr;
        AIEngine* ai = nullptr;
        PermissionChecker::Probes probes;
        // The program's own.
        static Services shared();
    };

    StatusPage(const PageContext& context, Services services, QWidget* parent = nullptr);

    // The language the engine will really transcribe in.
    QString currentLanguageCode() const;
    bool microphoneGranted() const { return m_permissions->microphoneGranted(); }
    bool accessibilityGranted() const { return m_permissions->accessibilityGranted(); }
    PermissionChecker& permissions() { return *m_permissions; }
    LanguagePicker* languagePicker() const;

    // What the picker's choice does.
    void selectLanguage(const QString& code);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void followStoreInMirror();
    void updateHero();
    void updatePermissions();
    void updateNoEngine();
    void updateRecent();
    void updateToolbar();
    void openLanguagePicker();
    void toggleTranslationInfo();
    QString settingsLanguage() const;

    MainWindowState& m_state;
    ModelContext& m_context;
    LibraryClock m_clock;
    Services m_services;
    QString m_dictationKey;
    RecordingIndex& m_recordings;
    QList<Recording> m_shownRecent;
    LiveQuery<AppSettings> m_settings;
    PermissionChecker* m_permissions = nullptr;

    HeroView* m_hero = nullptr;
    PermissionsSection* m_permissionCards = nullptr;
    NoEngineCard* m_noEngine = nullptr;
    RecentSection* m_recent = nullptr;
    QPushButton* m_languageButton = nullptr;
    QLabel* m_languageName = nullptr;
    QLabel* m_languageIcon = nullptr;
    QLabel* m_languageChevron = nullptr;
    QToolButton* m_translation = nullptr;
    QPointer<QWidget> m_picker;
    QPointer<QWidget> m_translationInfo;
};

}  // namespace quilo::ui
