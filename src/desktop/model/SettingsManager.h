#pragma once

#include "desktop/model/AppSettings.h"
#include "desktop/model/Rule.h"

#include <QObject>

namespace quilo {

// The process-wide copy of the settings the dictation road needs at speed, and
// of the per-application rules. It never touches the store: the components
// that load or change settings and rules push them in with sync(). The rules
// are value copies, so an edit becomes visible with the next sync.
// Main thread only.
class SettingsManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString currentLanguage READ currentLanguage NOTIFY currentLanguageChanged)
    Q_PROPERTY(QString defaultPrompt READ defaultPrompt NOTIFY defaultPromptChanged)
    Q_PROPERTY(bool audioFeedback READ audioFeedback NOTIFY audioFeedbackChanged)
    Q_PROPERTY(bool skipPolishingForDefault READ skipPolishingForDefault NOTIFY skipPolishingForDefaultChanged)
    Q_PROPERTY(bool muteAudioWhileRecording READ muteAudioWhileRecording NOTIFY muteAudioWhileRecordingChanged)
    Q_PROPERTY(bool snippetsEnabled READ snippetsEnabled NOTIFY snippetsEnabledChanged)
    Q_PROPERTY(QStringList recentLanguages READ recentLanguages NOTIFY recentLanguagesChanged)
public:
    explicit SettingsManager(QObject* parent = nullptr);

    static SettingsManager& shared();

    QString currentLanguage() const { return m_currentLanguage; }
    QString defaultPrompt() const { return m_defaultPrompt; }
    bool audioFeedback() const { return m_audioFeedback; }
    bool skipPolishingForDefault() const { return m_skipPolishingForDefault; }
    bool muteAudioWhileRecording() const { return m_muteAudioWhileRecording; }
    // Read on every keystroke and every menu rebuild: from here, never from the store.
    bool snippetsEnabled() const { return m_snippetsEnabled; }
    // Most recent first.
    QStringList recentLanguages() const { return m_recentLanguages; }
    // In the order of the last sync; the first match wins.
    const QList<Rule>& rules() const { return m_rules; }

    // Copies the record's values (when given), announcing each one even when it
    // is unchanged, and replaces the rule list.
    void sync(const std::optional<AppSettings>& settings, const QList<Rule>& rules);

    // The prompt for the application with this identifier: the first matching
    // rule's prompt, else the default prompt.
    QString getPromptForContext(const std::optional<QString>& bundleIdentifier) const;
    // The first enabled rule whose target equals the identifier ignoring case.
    std::optional<Rule> matchingRule(const std::optional<QString>& bundleIdentifier) const;

Q_SIGNALS:
    void currentLanguageChanged();
    void defaultPromptChanged();
    void audioFeedbackChanged();
    void skipPolishingForDefaultChanged();
    void muteAudioWhileRecordingChanged();
    void snippetsEnabledChanged();
    void recentLanguagesChanged();

private:
    const Rule* findRule(const QString& bundleIdentifier) const;

    QString m_currentLanguage;
    QString m_defaultPrompt = QString::fromLatin1(AppSettings::kDefaultPrompt);
    bool m_audioFeedback = true;
    bool m_skipPolishingForDefault = true;
    bool m_muteAudioWhileRecording = true;
    bool m_snippetsEnabled = true;
    QStringList m_recentLanguages;
    QList<Rule> m_rules;
};

}  // namespace quilo
