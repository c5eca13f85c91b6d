/*
 * Derives everything the language step shows from the engine's supported languages and the stored
 * settings record, and keeps no copy of either. A change in the engine settings or the record
 * therefore only has to raise `changed` for the view to ask again. The number of available
 * languages decides the form: below kSearchThreshold the whole list is shown, from there on a
 * short list or search results. select() goes the other way, storing the code and then having the
 * engine prepared.
 */
#include "desktop/onboarding/LanguageStepModel.h"

#include "core/Log.h"
#include "desktop/model/AppSettings.h"
#include "desktop/model/EngineSettings.h"
#include "desktop/model/LanguageChoice.h"
#include "desktop/model/LanguageFilter.h"
#include "desktop/model/ModelContext.h"
#include "desktop/model/Rule.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/text/Strings.h"

#include <QPointer>
#include <algorithm>

namespace quilo {

LanguageStepModel::LanguageStepModel(EngineSettings& engineSettings, ModelContext& context, SettingsManager& mirror,
                                     QObject* parent)
    : QObject(parent), m_engineSettings(engineSettings), m_context(context), m_mirror(mirror)
{
    connect(&engineSettings, &EngineSettings::languageAvailabilityChanged, this, &LanguageStepModel::changed);
    connect(&engineSettings, &EngineSettings::engineChanged, this, &LanguageStepModel::changed);
    // The context announces changes to its other kinds of record too; only the settings record
    // holds the language.
    connect(&context, &ModelContext::modelChanged, this, [this](ModelKind kind) {
        if (kind == ModelKind::appSettings) Q_EMIT changed();
    });
}

QList<SupportedLanguage> LanguageStepModel::availableLanguages() const { return m_engineSettings.supportedLanguages(); }

QList<SupportedLanguage> LanguageStepModel::displayedLanguages(const QString& query) const
{
    const QList<SupportedLanguage> available = availableLanguages();
    // With 20 languages all are returned and the query is ignored; with 21 the search and the
    // short list apply. The threshold must stay at or above kPopularCount, because first() below
    // needs that many entries.
    if (available.size() < kSearchThreshold) return available;
    const QString trimmed = query.trimmed();
    if (!trimmed.isEmpty()) return filterLanguages(available, trimmed);
    QList<SupportedLanguage> shown = available.first(kPopularCount);
    // The language in use is always in sight, marked, even when it is not
    // among the first ones: first, in place of the last of them.
    const QString current = currentLanguageCode();
    const auto isCurrent = [&current](const SupportedLanguage& l) { return l.code == current; };
    if (std::none_of(shown.cbegin(), shown.cend(), isCurrent)) {
        if (const auto it = std::find_if(available.cbegin(), available.cend(), isCurrent); it != available.cend()) {
            // One out, one in, so the count stays at 12: if the current language is 30th in the
            // list, it comes first, followed by the first 11. A current code that the engine does
            // not offer leaves the list unchanged.
            shown.removeLast();
            shown.prepend(*it);
        }
    }
    return shown;
}

QString LanguageStepModel::currentLanguageCode() const
{
    // "en" stands in both when the fetch fails and when no settings record exists yet.
    QString stored = QStringLiteral("en");
    if (const auto records = m_context.fetch<AppSettings>(); records && !records->isEmpty())
        stored = records->first().language;
    // The stored code may not be among those of the current engine, so the policy resolves it
    // against them. The record itself is not changed here.
    return TranscriptionLanguagePolicy::resolvedLanguage(stored, m_engineSettings.languageAvailability().codes());
}

const char* LanguageStepModel::sectionLabelKey(const QString& query) const
{
    if (availableLanguages().size() < kSearchThreshold || !query.isEmpty()) return "onboarding_language_supported";
    return "onboarding_language_popular";
}

QString LanguageStepModel::footnoteText(const QString& query) const
{
    const qsizetype available = availableLanguages().size();
    // One language has a text of its own because the wording differs for the singular; the same
    // holds for a single search result below.
    if (available < kSearchThreshold)
        return uiTextArg(
            available == 1 ? "onboarding_language_footnote_engine_one" : "onboarding_language_footnote_engine",
            {QString::number(available)});
    const qsizetype shown = displayedLanguages(query).size();
    if (!query.isEmpty())
        return uiTextArg(
            shown == 1 ? "onboarding_language_footnote_results_one" : "onboarding_language_footnote_results",
            {QString::number(shown)});
    // Gives both counts, for example 12 shown out of 30 available.
    return uiTextArg("onboarding_language_footnote_search", {QString::number(shown), QString::number(available)});
}

QString LanguageStepModel::searchPlaceholder() const
{
    return uiTextArg("onboarding_language_search", {QString::number(availableLanguages().size())});
}

const char* LanguageStepModel::subtitleKey() const
{
    return m_engineSettings.engine() == TranscriptionEngine::appleSpeech ? "onboarding_language_subtitle_apple"
                                                                         : "onboarding_language_subtitle";
}

void LanguageStepModel::select(const QString& code)
{
    // A refused save is logged by the choice and said; the engine prepares
    // for the language in force all the same.
    auto chosen = LanguageChoice(m_context, &m_mirror, LanguageOrigin::onboarding).choose(code);
    // The engine prepares again for the new language; an older preparation gives way.
    [](QPointer<EngineSettings> engineSettings) -> QCoro::Task<void> {
        // The pointer is a parameter, not a capture: parameters are copied into the coroutine and
        // last until it ends, whereas captures would go with the temporary lambda. Nothing here
        // uses the step, so it may be destroyed while the engine prepares.
        if (!engineSettings) co_return;
        co_await engineSettings->prepareIfNeeded();
    }(QPointer<EngineSettings>(&m_engineSettings));
    Q_EMIT changed();
    // Comes after `changed`, so the view has already been told to read the language in force when
    // it hears of the refusal.
    if (!chosen) Q_EMIT choiceNotStored(chosen.error());
}

QCoro::Task<void> LanguageStepModel::appear()
{
    // `this` is not used after the wait, so leaving the step during the refresh does no harm. New
    // availability reaches the view through the signal connected in the constructor.
    QPointer<EngineSettings> settings(&m_engineSettings);
    co_await settings->refreshLanguageAvailability();
}

}  // namespace quilo
