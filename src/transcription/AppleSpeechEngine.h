#pragma once

#include "core/EngineError.h"
#include "platform/speech/SpeechAnalyzer.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <expected>
#include <functional>
#include <optional>

namespace quilo {

// The speech analyzer's languages and locales, and the reservation of a
// locale's speech assets. Where the system has no analyzer every query is empty
// and reserving fails with `needsNewerOS`.
class AppleSpeechEngine {
public:
    using Locale = platform::SpeechLocale;
    static constexpr const char* engineName = "Apple Speech";
    static constexpr const char* minimumSystem = "26.0";

    // Without an analyzer the shared one is used at each call.
    explicit AppleSpeechEngine(platform::SpeechAnalyzer* analyzer = nullptr,
                               std::function<Locale()> currentLocale = {});

    static AppleSpeechEngine& shared();
    static void setShared(AppleSpeechEngine* engine);  // tests; not owned

    // Fetched once, then served from the cache (also when empty).
    QCoro::Task<QSet<QString>> supportedLanguageCodes();
    QCoro::Task<QList<Locale>> supportedLocales(QString languageCode);
    QCoro::Task<std::optional<Locale>> preferredLocale(QString languageCode);
    // The locale that is reserved.
    QCoro::Task<std::expected<Locale, EngineError>> ensureAssets(Locale locale);
    QCoro::Task<void> releaseReservation(Locale locale);

    static std::optional<Locale> equivalentSupportedLocale(const Locale& locale, const QList<Locale>& list);
    // The user's current locale as the analyzer names locales.
    static Locale systemLocale();

private:
    platform::SpeechAnalyzer& analyzer() const;

    platform::SpeechAnalyzer* m_analyzer;
    std::function<Locale()> m_currentLocale;
    std::optional<QSet<QString>> m_cachedCodes;
};

}  // namespace quilo
