#pragma once

#include "desktop/model/StoreTypes.h"
#include "desktop/model/SupportedLanguage.h"

#include <QCoro/QCoroTask>
#include <QObject>

namespace quilo {

class EngineSettings;
class ModelContext;
class SettingsManager;

// The language step: the dictation language among those of the chosen
// engine, with a search once there are many. Choosing stores the language in
// the settings record (and among the recent ones), hands it to the settings
// mirror and has the engine prepared again; it does not leave the step.
// Main thread.
class LanguageStepModel : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kSearchThreshold = 21;  // from this many languages on, a search
    static constexpr qsizetype kPopularCount = 12;

    LanguageStepModel(EngineSettings& engineSettings, ModelContext& context, SettingsManager& mirror,
                      QObject* parent = nullptr);

    QList<SupportedLanguage> availableLanguages() const;
    bool showsSearch() const { return availableLanguages().size() >= kSearchThreshold; }
    // What the grid shows for the search text as typed.
    QList<SupportedLanguage> displayedLanguages(const QString& query) const;
    // The language drawn as selected: the stored one, or what the engine falls back to.
    QString currentLanguageCode() const;
    const char* sectionLabelKey(const QString& query) const;
    QString footnoteText(const QString& query) const;
    QString searchPlaceholder() const;
    // "onboarding_language_subtitle" or its speech-analyzer form.
    const char* subtitleKey() const;

    void select(const QString& code);
    QCoro::Task<void> appear();

Q_SIGNALS:
    void changed();
    // A choice the library did not keep: the language stored before holds.
    void choiceNotStored(const quilo::StoreError& error);

private:
    EngineSettings& m_engineSettings;
    ModelContext& m_context;
    SettingsManager& m_mirror;
};

}  // namespace quilo
