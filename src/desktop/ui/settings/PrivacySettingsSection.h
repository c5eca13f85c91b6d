#pragma once

#include <QWidget>

class QLabel;

namespace quilo {
class AIEngine;
class EngineSettings;
class UpdateService;
}  // namespace quilo

namespace quilo::ui {

class SettingsIcon;

// Where the user's audio and text go with the current configuration: a
// one-line summary, then rows for recorded audio, dictated text, model
// downloads (only while Whisper transcribes) and update checks. It changes
// nothing and follows the language-model engine and the transcription engine
// the moment either changes.
//
// Object names: "privacy"; rows "privacy.summary", "privacy.audio",
// "privacy.text", "privacy.models", "privacy.updates", each with ".icon",
// ".title" and ".detail"; "privacy.models.divider".
class PrivacySettingsSection : public QWidget {
    Q_OBJECT
public:
    PrivacySettingsSection(AIEngine& aiEngine, EngineSettings& engineSettings, UpdateService& updates,
                           QWidget* parent = nullptr);

private:
    struct Row {
        QWidget* row = nullptr;
        SettingsIcon* icon = nullptr;
        QLabel* title = nullptr;
        QLabel* detail = nullptr;
    };
    Row makeRow(const QString& name, bool centred);
    void refresh();

    AIEngine& m_aiEngine;
    UpdateService& m_updates;
    EngineSettings& m_engineSettings;
    Row m_summary, m_audio, m_text, m_models, m_updatesRow;
    QWidget* m_modelsDivider = nullptr;
};

}  // namespace quilo::ui
