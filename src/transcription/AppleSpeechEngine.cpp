/*
 * Reports which languages and locales the speech analyzer supports, and reserves and installs the
 * assets of one locale. Queries ask the analyzer whether it is available before anything else.
 * ensureAssets matches the locale, reserves it and downloads what is needed, undoing a new
 * reservation when that fails. The locale it returns is the one to hand to releaseReservation.
 * Some tasks use members after a suspension, so the engine must outlive them.
 */
#include "transcription/AppleSpeechEngine.h"

#include "core/Log.h"

#include <QLocale>
#include <atomic>
#include <utility>

namespace quilo {

namespace {
// Null means the built-in instance. An injected engine stays owned by its caller and must live for
// as long as it is set.
std::atomic<AppleSpeechEngine*> gShared{nullptr};
const QString kEngine = QString::fromLatin1(AppleSpeechEngine::engineName);
}  // namespace

AppleSpeechEngine::AppleSpeechEngine(platform::SpeechAnalyzer* analyzer, std::function<Locale()> currentLocale)
    : m_analyzer(analyzer),
      m_currentLocale(currentLocale ? std::move(currentLocale) : std::function<Locale()>(&systemLocale))
{}

AppleSpeechEngine& AppleSpeechEngine::shared()
{
    // Checked at each call, so setting null brings the built-in instance back. References handed
    // out earlier keep pointing at the engine they were given.
    if (AppleSpeechEngine* injected = gShared.load()) return *injected;
    static AppleSpeechEngine instance;
    return instance;
}

void AppleSpeechEngine::setShared(AppleSpeechEngine* engine) { gShared.store(engine); }

platform::SpeechAnalyzer& AppleSpeechEngine::analyzer() const
{
    return m_analyzer ? *m_analyzer : platform::SpeechAnalyzer::shared();
}

AppleSpeechEngine::Locale AppleSpeechEngine::systemLocale()
{
    const QLocale locale;
    Locale result{locale.bcp47Name(), {}};
    // The C and any-language locales name no language. Their code stays empty, and
    // equivalentSupportedLocale can then match them by identifier alone.
    if (locale.language() != QLocale::C && locale.language() != QLocale::AnyLanguage)
        result.languageCode = QLocale::languageToCode(locale.language());
    return result;
}

// An exact identifier wins over a shared language wherever it stands in the list; among locales of
// the same language the first wins. Given de-AT and a list of de-CH, de-DE, the result is de-CH.
std::optional<AppleSpeechEngine::Locale> AppleSpeechEngine::equivalentSupportedLocale(const Locale& locale,
                                                                                      const QList<Locale>& list)
{
    for (const Locale& candidate : list)
        if (candidate.identifier == locale.identifier) return candidate;
    if (!locale.languageCode.isEmpty()) {
        for (const Locale& candidate : list)
            if (candidate.languageCode == locale.languageCode) return candidate;
    }
    return std::nullopt;
}

QCoro::Task<QSet<QString>> AppleSpeechEngine::supportedLanguageCodes()
{
    // QCoro moves from a non-const lvalue given to co_return: hand it a const one.
    if (m_cachedCodes) co_return std::as_const(*m_cachedCodes);
    platform::SpeechAnalyzer& speech = analyzer();
    if (!speech.isAvailable()) {
        m_cachedCodes = QSet<QString>{};
        co_return std::as_const(*m_cachedCodes);
    }
    const QList<Locale> locales = co_await speech.supportedLocales();
    // Locales of one language collapse into one entry: en-US and en-GB both give en.
    QSet<QString> codes;
    for (const Locale& locale : locales)
        if (!locale.languageCode.isEmpty()) codes.insert(locale.languageCode);
    m_cachedCodes = codes;
    co_return codes;
}

// The code is taken by value because the coroutine still needs it after suspending, when a
// caller's temporary could be gone. An empty code matches nothing.
QCoro::Task<QList<AppleSpeechEngine::Locale>> AppleSpeechEngine::supportedLocales(QString languageCode)
{
    platform::SpeechAnalyzer& speech = analyzer();
    if (!speech.isAvailable()) co_return QList<Locale>{};
    const QList<Locale> all = co_await speech.supportedLocales();
    QList<Locale> matching;
    for (const Locale& locale : all)
        if (!locale.languageCode.isEmpty() && locale.languageCode == languageCode) matching.append(locale);
    co_return matching;
}

// Prefers the user's own locale when it is among those of the language, else takes the first
// listed. A user on de-AT asking for en, with en-GB and en-US supported, gets en-GB.
QCoro::Task<std::optional<AppleSpeechEngine::Locale>> AppleSpeechEngine::preferredLocale(QString languageCode)
{
    const QList<Locale> locales = co_await supportedLocales(languageCode);
    if (locales.isEmpty()) co_return std::optional<Locale>{};
    const Locale current = m_currentLocale();
    for (const Locale& locale : locales)
        if (locale.identifier == current.identifier) co_return std::optional<Locale>{locale};
    co_return std::optional<Locale>{locales.first()};
}

QCoro::Task<std::expected<AppleSpeechEngine::Locale, EngineError>> AppleSpeechEngine::ensureAssets(Locale locale)
{
    using Result = std::expected<Locale, EngineError>;
    platform::SpeechAnalyzer& speech = analyzer();
    if (!speech.isAvailable())
        co_return Result(std::unexpect, EngineError::needsNewerOS(QString::fromLatin1(minimumSystem)));

    const QList<Locale> supported = co_await speech.supportedLocales();
    const std::optional<Locale> equivalent = equivalentSupportedLocale(locale, supported);
    if (!equivalent) co_return Result(std::unexpect, EngineError::localeUnsupported(locale.identifier));
    // From here on the analyzer's own spelling is used, which can differ from the caller's when
    // only the language matched.
    const Locale requested = *equivalent;
    const QString requestedID = requested.identifier;

    const auto reserved = co_await speech.reserve(requested);
    if (!reserved) {
        co_return Result(std::unexpect,
                         EngineError::engineUnavailable(kEngine,
                                                        QStringLiteral("Could not reserve ") + requestedID
                                                            + QStringLiteral(": ") + reserved.error().description));
    }
    // Decides the clean-up below: a reservation that already existed before this call is left in
    // place when the installation fails.
    const bool newlyAdded = *reserved;
    const QList<Locale> reservedLocales = co_await speech.reservedLocales();
    // The analyzer may list the reservation under another locale of the same language, and that
    // entry is the one to release later. If no entry matches, the requested locale stands in.
    const Locale reservedLocale = equivalentSupportedLocale(requested, reservedLocales).value_or(requested);
    QuiloLog::transcription().info("Apple Speech asset reservation ready requested={} reserved={} newlyAdded={}",
                                   pub(requestedID), pub(reservedLocale.identifier), pub(newlyAdded));

    // The status is only logged; whether to download depends on installationNeeded alone.
    const QString status = co_await speech.assetStatus(requested);
    QuiloLog::transcription().info("Apple Speech asset status locale={} status={}", pub(requestedID), pub(status));

    // Both the query and the download put their error here, so one place undoes the reservation
    // for either.
    std::optional<platform::SpeechError> failure;
    const auto needed = co_await speech.installationNeeded(requested);
    if (!needed) {
        failure = needed.error();
    } else if (*needed) {
        QuiloLog::transcription().notice("Apple Speech asset download started locale={}", pub(requestedID));
        const auto installed = co_await speech.downloadAndInstall(requested);
        if (!installed)
            failure = installed.error();
        else
            QuiloLog::transcription().info("Apple Speech asset download completed locale={}", pub(requestedID));
    }
    if (failure) {
        if (newlyAdded) co_await speech.release(reservedLocale);
        co_return Result(std::unexpect, EngineError::engineUnavailable(kEngine, failure->description));
    }
    co_return Result(reservedLocale);
}

QCoro::Task<void> AppleSpeechEngine::releaseReservation(Locale locale)
{
    platform::SpeechAnalyzer& speech = analyzer();
    if (!speech.isAvailable()) co_return;
    // The outcome goes to the log only; a caller cannot tell from the task whether anything was
    // released.
    const bool released = co_await speech.release(locale);
    QuiloLog::transcription().info("Apple Speech asset reservation release locale={} released={}",
                                   pub(locale.identifier), pub(released));
}

}  // namespace quilo
