/*
 * Checks how an engine, a Whisper model and a language are chosen from stored settings, and how
 * that choice becomes a transcriber or an error. Raw strings from the preferences pass through the
 * router's resolve into a Resolution, which then feeds cacheKey, readinessFailure and
 * makeTranscriber. The speech analyzer, the engine on top of it and the default locale are shared
 * by the whole process, so the tests swap them through scoped objects that put a known state back.
 * A test that wants Apple speech to be chosen must therefore have its fixture in place before it
 * calls resolve.
 */
#include "platform/prefs/FakePreferences.h"
#include "platform/speech/FakeSpeechAnalyzer.h"
#include "support/TestSupport.h"
#include "transcription/AppleSpeechEngine.h"
#include "transcription/AppleSpeechFileTranscriber.h"
#include "transcription/TranscriptionEngine.h"
#include "transcription/TranscriptionEngineRouter.h"
#include "transcription/WhisperFileTranscriber.h"
#include "transcription/WhisperModelManager.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace quilo;
using platform::FakePreferences;
using platform::FakeSpeechAnalyzer;
using platform::SpeechLocale;
using Resolution = TranscriptionEngineRouter::Resolution;

namespace {

// The result is a set, so the order of the list plays no part in a comparison and a repeated code
// counts once.
QSet<QString> codes(std::initializer_list<const char*> list)
{
    QSet<QString> set;
    for (const char* c : list) set.insert(QString::fromLatin1(c));
    return set;
}

// Puts a fake analyzer (with a fresh locale cache) in place for one test.
struct SpeechFixture {
    // Must stay above engine: members are built in the order they are declared, and engine takes
    // this object's address.
    FakeSpeechAnalyzer analyzer;
    AppleSpeechEngine engine{&analyzer};
    SpeechFixture()
    {
        platform::SpeechAnalyzer::setShared(&analyzer);
        AppleSpeechEngine::setShared(&engine);
    }
    // The body of a destructor runs before the members go, so both shared pointers are cleared
    // while the objects still exist. They are set to null and not to what was there before, so two
    // fixtures must not overlap.
    ~SpeechFixture()
    {
        AppleSpeechEngine::setShared(nullptr);
        platform::SpeechAnalyzer::setShared(nullptr);
    }
};

struct LocaleScope {
    // A default-constructed QLocale is a copy of the current default, and this member is built
    // before the constructor's body replaces that default. The destructor can therefore put the
    // old one back.
    QLocale previous;
    explicit LocaleScope(const char* name) { QLocale::setDefault(QLocale(QString::fromLatin1(name))); }
    ~LocaleScope() { QLocale::setDefault(previous); }
};

// Fakes an installed model with a four-byte file, which is enough for the readiness check but
// could not be loaded. A failed ASSERT here returns from this helper only; the calling test is
// marked failed yet carries on.
void installModel(const WhisperVariant& variant, bool marker = true)
{
    const QString folder = WhisperModelManager::modelFolder(variant.modelVariantName);
    QDir().mkpath(folder);
    QFile file(folder + QLatin1Char('/') + variant.fileName());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("ggml");
    file.close();
    // The marker file stays empty, as its presence is what turns a model file on disk into an
    // installed model.
    if (marker) {
        QFile m(folder + QStringLiteral("/.quilo-complete"));
        ASSERT_TRUE(m.open(QIODevice::WriteOnly));
    }
}

}  // namespace

TEST(TranscriptionEngine, RawValuesAreExactAndTheAnalyzerIsMissingOnLinux)
{
    EXPECT_EQ(TranscriptionEngineInfo::fromRawValue(QStringLiteral("appleSpeech")), TranscriptionEngine::appleSpeech);
    EXPECT_EQ(TranscriptionEngineInfo::fromRawValue(QStringLiteral("whisper")), TranscriptionEngine::whisper);
    // Parsing is exact: another case, a prefix or an empty string gives no engine at all, and the
    // fallback is left to the callers.
    for (const char* other : {"AppleSpeech", "", "Whisper", "apple"})
        EXPECT_FALSE(TranscriptionEngineInfo::fromRawValue(QString::fromLatin1(other))) << other;
    EXPECT_TRUE(TranscriptionEngineInfo::isAvailable(TranscriptionEngine::whisper));
    EXPECT_FALSE(TranscriptionEngineInfo::isAvailable(TranscriptionEngine::appleSpeech));
    // An empty set is replaced by English, but a set that has codes is kept as it is: {"fr"} does
    // not gain "en".
    EXPECT_EQ(LanguageAvailability(QSet<QString>{}).codes(), codes({"en"}));
    EXPECT_EQ(LanguageAvailability(codes({"fr"})).codes(), codes({"fr"}));
}

// The rules in order are the requested code, the language of the default locale, English, and then
// the smallest supported code. For "de" with {"en", "fr"} under fr_CA, the first rule fails
// because "de" is missing, and the locale's "fr" wins before English is tried.
TEST(TranscriptionLanguagePolicy, ResolvesByTheFirstRuleThatApplies)
{
    struct Case {
        const char* requested;
        QSet<QString> supported;
        const char* locale;
        const char* expected;
    };
    const Case cases[] = {
        {"de", codes({"en", "fr", "de"}), "ja_JP", "de"},  // rule 1
        {"de", codes({"en", "fr"}), "fr_CA", "fr"},        // rule 2
        {"de", codes({"en", "fr"}), "ja_JP", "en"},        // rule 3
        {"it", codes({"fr", "de"}), "ja_JP", "de"},        // rule 4: smallest code
        {"EN", codes({"en"}), "ja_JP", "en"},              // case-sensitive: through rule 3
        {"de", QSet<QString>{}, "fr_CA", "en"},            // empty set
        {"xx", codes({"fr", "zh"}), "C", "fr"},            // a locale without a language skips rule 2
    };
    for (const Case& c : cases) {
        // Lives for one row, so the next row starts from the original default locale and not from
        // this one.
        LocaleScope locale(c.locale);
        EXPECT_EQ(TranscriptionLanguagePolicy::resolvedLanguage(QString::fromLatin1(c.requested), c.supported),
                  QString::fromLatin1(c.expected))
            << c.requested << " " << c.locale;
    }
}

TEST(TranscriptionLanguagePolicy, SupportedCodesPerEngine)
{
    using namespace TranscriptionLanguagePolicy;
    // An English-only model and no model at all both come out as {"en"}; the full Whisper list
    // needs a multilingual model.
    EXPECT_EQ(test::runTask(supportedCodes(TranscriptionEngine::whisper, WhisperVariant::smallEnglish())),
              codes({"en"}));
    EXPECT_EQ(test::runTask(supportedCodes(TranscriptionEngine::whisper, std::nullopt)), codes({"en"}));
    EXPECT_EQ(test::runTask(supportedCodes(TranscriptionEngine::whisper, WhisperVariant::small())),
              WhisperLanguage::supportedCodes());
    // The Linux backend has no analyzer: exactly {"en"}.
    {
        // The inner block limits the life of this engine. The shared pointer is reset before the
        // block ends, as it would otherwise point to a dead object until the fixture below
        // replaces it.
        AppleSpeechEngine fresh;
        AppleSpeechEngine::setShared(&fresh);
        EXPECT_EQ(test::runTask(supportedCodes(TranscriptionEngine::appleSpeech, std::nullopt)), codes({"en"}));
        // The engine itself reports an empty set here, so the {"en"} above comes from the policy
        // and not from the engine.
        EXPECT_TRUE(test::runTask(fresh.supportedLanguageCodes()).isEmpty());
        AppleSpeechEngine::setShared(nullptr);
    }
    SpeechFixture speech;
    // The "und" locale has no language code and must drop out, which leaves two codes from three
    // locales.
    speech.analyzer.supported = {{"en-US", "en"}, {"de-DE", "de"}, {"und", ""}};
    EXPECT_EQ(test::runTask(supportedCodes(TranscriptionEngine::appleSpeech, std::nullopt)), codes({"en", "de"}));
    // Called again only for its effect on the call counter; the engine must answer from its cache.
    test::runTask(supportedCodes(TranscriptionEngine::appleSpeech, std::nullopt));
    EXPECT_EQ(speech.analyzer.supportedLocalesCalls, 1) << "the analyzer's list is fetched once";

    // Selection makes sense where more than one language can come out. Apple speech allows it
    // without any Whisper model, while Whisper needs a multilingual one.
    EXPECT_TRUE(supportsLanguageSelection(TranscriptionEngine::appleSpeech, std::nullopt));
    EXPECT_TRUE(supportsLanguageSelection(TranscriptionEngine::whisper, WhisperVariant::small()));
    EXPECT_FALSE(supportsLanguageSelection(TranscriptionEngine::whisper, WhisperVariant::smallEnglish()));
    EXPECT_FALSE(supportsLanguageSelection(TranscriptionEngine::whisper, std::nullopt));
}

TEST(WhisperCatalogue, EntriesLookupsAndLanguages)
{
    const auto& all = WhisperVariant::all();
    // Stops the test on a wrong size, because the loop below indexes arrays of exactly four
    // entries.
    ASSERT_EQ(all.size(), 4u);
    // The arrays run in parallel and follow the catalogue's order, so a new or moved model means a
    // change at the same position in each of them.
    const char* ids[] = {"whisper-small.en", "whisper-medium.en", "whisper-small", "whisper-large-v3-turbo"};
    const char* names[] = {"ggml-small.en", "ggml-medium.en", "ggml-small", "ggml-large-v3-turbo"};
    const char* display[] = {"Whisper Small", "Whisper Medium", "Whisper Small", "Whisper Large Turbo"};
    const bool english[] = {true, true, false, false};
    const bool highRAM[] = {false, false, false, true};
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].id, QString::fromLatin1(ids[i]));
        EXPECT_EQ(all[i].modelVariantName, QString::fromLatin1(names[i]));
        EXPECT_EQ(all[i].displayName, QString::fromLatin1(display[i]));
        EXPECT_EQ(all[i].isEnglishOnly, english[i]);
        EXPECT_EQ(all[i].requiresHighRAM, highRAM[i]);
        // A SHA-1 digest has 20 bytes, which makes 40 hexadecimal characters.
        EXPECT_EQ(all[i].sha1.size(), 40);
    }
    EXPECT_EQ(QString::fromLatin1(WhisperVariant::defaultID), QStringLiteral("whisper-small"));
    EXPECT_EQ(WhisperVariant::fromID(QStringLiteral("whisper-small")), WhisperVariant::small());
    // Lookup goes by the exact id. The model's file name, its display name, another case and a
    // prefixed id all miss.
    for (const char* miss : {"Whisper-Small", "", "ggml-small", "openai_whisper-small", "Whisper Small"})
        EXPECT_FALSE(WhisperVariant::fromID(QString::fromLatin1(miss))) << miss;
    // Unlike fromID, which returns nothing for an unknown id, this falls back to the multilingual
    // Small model, so an outdated setting still selects something.
    EXPECT_EQ(WhisperVariant::storedSelection(QStringLiteral("whisper-tiny")), WhisperVariant::small());

    // Without enough memory only the large model is left out. The other three keep their order,
    // which puts multilingual Small at index 2.
    const auto low = WhisperVariant::available(false);
    ASSERT_EQ(low.size(), 3u);
    EXPECT_EQ(low[2], WhisperVariant::small());
    EXPECT_EQ(WhisperVariant::available(true).size(), 4u);

    EXPECT_NE(WhisperVariant::smallEnglish(), WhisperVariant::small());
    // Two different models share one display name, so that name cannot serve as a key.
    EXPECT_EQ(WhisperVariant::smallEnglish().displayName, WhisperVariant::small().displayName);
    WhisperVariant resized = WhisperVariant::small();
    // Equality looks beyond the id: a change of one byte in the approximate size is enough to make
    // two variants differ.
    resized.approximateBytes += 1;
    EXPECT_NE(resized, WhisperVariant::small());

    const auto& languages = WhisperLanguage::supportedCodes();
    EXPECT_EQ(languages.size(), 100);
    EXPECT_EQ(WhisperLanguage::orderedCodes().size(), 100);
    EXPECT_TRUE(languages.contains(QStringLiteral("en")));
    EXPECT_TRUE(languages.contains(QStringLiteral("yue")));
    // Whisper uses "jw" for Javanese, so the ISO code "jv" must be absent.
    EXPECT_TRUE(languages.contains(QStringLiteral("jw")));
    EXPECT_FALSE(languages.contains(QStringLiteral("jv")));
    for (const QString& code : languages) {
        EXPECT_TRUE(code.size() == 2 || code.size() == 3) << code.toStdString();
        EXPECT_EQ(code, code.toLower());
    }
}

TEST(TranscriptionEngineRouter, ResolvesStoredChoiceAndLanguage)
{
    // Fixes the fallback language: the "xx" row below expects English by way of this locale.
    LocaleScope locale("en_US");
    FakePreferences defaults;
    using namespace TranscriptionEngineRouter;

    // Nothing stored: Whisper with the multilingual Small model.
    Resolution r = test::runTask(resolve(QStringLiteral("de"), defaults));
    EXPECT_EQ(r.engine, TranscriptionEngine::whisper);
    EXPECT_EQ(r.whisperVariant, WhisperVariant::small());
    EXPECT_EQ(r.languageCode, QStringLiteral("de"));
    EXPECT_TRUE(r.isSelectedLanguageHonored);
    EXPECT_FALSE(r.translateToEnglish);

    struct Case {
        const char* engine;
        const char* model;
        const char* requested;
        const char* language;
        bool honored;
        bool translate;
    };
    // Honored is false when the resolved language is not the requested one. Translate is true when
    // the result is English and the model is multilingual: "de" on whisper-small.en gives English
    // with neither flag, while "xx" on whisper-small gives English, not honored, with translation.
    const Case cases[] = {
        {"whisper", "whisper-small.en", "de", "en", false, false}, {"whisper", "whisper-small", "en", "en", true, true},
        {"whisper", "whisper-small", "xx", "en", false, true},     // falls back to the English locale
        {"appleSpeech", "whisper-small", "en", "en", true, true},  // no analyzer here: Whisper
        {"nonsense", "whisper-tiny", "fr", "fr", true, false},
    };
    for (const Case& c : cases) {
        // Each row overwrites both settings, so nothing carries over from the row before.
        defaults.setValue(TranscriptionSettingsKeys::engine, QString::fromLatin1(c.engine));
        defaults.setValue(TranscriptionSettingsKeys::whisperModel, QString::fromLatin1(c.model));
        r = test::runTask(resolve(QString::fromLatin1(c.requested), defaults));
        EXPECT_EQ(r.engine, TranscriptionEngine::whisper) << c.engine;
        EXPECT_EQ(r.languageCode, QString::fromLatin1(c.language)) << c.model << " " << c.requested;
        EXPECT_EQ(r.isSelectedLanguageHonored, c.honored) << c.model << " " << c.requested;
        EXPECT_EQ(r.translateToEnglish, c.translate) << c.model << " " << c.requested;
    }
    EXPECT_EQ(defaults.stringValue(TranscriptionSettingsKeys::engine), QStringLiteral("nonsense"))
        << "the router never writes";
    defaults.setValue(TranscriptionSettingsKeys::engine, QStringLiteral("appleSpeech"));
    // The stored engine is replaced only in the answer. It stays in the preferences and takes
    // effect again once an analyzer is there, as the steps below show.
    EXPECT_EQ(selectedEngine(defaults), TranscriptionEngine::whisper);
    EXPECT_EQ(defaults.stringValue(TranscriptionSettingsKeys::engine), QStringLiteral("appleSpeech"));

    // Where an analyzer exists, the stored choice holds.
    SpeechFixture speech;
    speech.analyzer.supported = {{"de-DE", "de"}, {"en-US", "en"}};
    r = test::runTask(resolve(QStringLiteral("de"), defaults));
    EXPECT_EQ(r.engine, TranscriptionEngine::appleSpeech);
    // A model id is still stored from the last row, but a choice of Apple speech carries no
    // Whisper model.
    EXPECT_FALSE(r.whisperVariant);
    EXPECT_FALSE(r.translateToEnglish);
    // Apple keys contain the language, so a change of language gives another key; a Whisper key
    // names the model alone.
    EXPECT_EQ(r.cacheKey(), QStringLiteral("apple:de"));
    EXPECT_FALSE(readinessFailure(r)) << "the language is not checked here";

    // A language the analyzer lacks still builds a transcriber; preparing it reports the failure.
    Resolution japanese = r;
    japanese.languageCode = QStringLiteral("ja");
    const auto made = makeTranscriber(japanese);
    ASSERT_TRUE(made.has_value());
    // The cast proves which kind was built, and the ASSERT after it guards the use of the pointer.
    auto* speechTranscriber = dynamic_cast<AppleSpeechFileTranscriber*>(made->get());
    ASSERT_TRUE(speechTranscriber);
    EXPECT_EQ(speechTranscriber->languageCode(), QStringLiteral("ja"));
    EXPECT_EQ(test::runTask((*made)->prepare({})),
              TranscriptionResult<void>(std::unexpect, EngineError::localeUnsupported(QStringLiteral("ja"))));
}

TEST(TranscriptionEngineRouter, CacheKeysAndReadiness)
{
    // Comes before anything looks for models, since the first readiness check expects to find none
    // installed.
    test::ScopedXdgHome home;
    using namespace TranscriptionEngineRouter;
    Resolution large{TranscriptionEngine::whisper, WhisperVariant::largeTurbo(), QStringLiteral("en"), true, true};
    EXPECT_EQ(large.cacheKey(), QStringLiteral("whisper:whisper-large-v3-turbo"));
    Resolution german = large;
    german.languageCode = QStringLiteral("de");
    // The language is not part of a Whisper key, so one loaded model can serve both, although the
    // two resolutions themselves are unequal.
    EXPECT_EQ(german.cacheKey(), large.cacheKey());
    EXPECT_NE(german, large);
    Resolution none{TranscriptionEngine::whisper, std::nullopt, QStringLiteral("en"), true, false};
    EXPECT_EQ(none.cacheKey(), QStringLiteral("whisper:none"));

    EXPECT_EQ(readinessFailure(large), EngineError::modelNotDownloaded(QStringLiteral("ggml-large-v3-turbo")));
    // With no variant there is no file name to report, so the error carries the default model's
    // id, where the check above carries a model variant name.
    EXPECT_EQ(readinessFailure(none), EngineError::modelNotDownloaded(QStringLiteral("whisper-small")));
    installModel(WhisperVariant::largeTurbo(), /*marker=*/false);
    EXPECT_TRUE(readinessFailure(large)) << "no marker, not installed";
    // Writes the same model file again and adds the marker, which is the only difference from the
    // call before.
    installModel(WhisperVariant::largeTurbo());
    EXPECT_FALSE(readinessFailure(large));

    // Built by hand, because resolve answers Whisper when there is no analyzer.
    Resolution apple{TranscriptionEngine::appleSpeech, std::nullopt, QStringLiteral("de"), true, false};
    EXPECT_EQ(readinessFailure(apple), EngineError::needsNewerOS(QStringLiteral("26.0")));

    // The factory refuses what readiness refuses, and builds Whisper transcribers without checking installation.
    EXPECT_EQ(makeTranscriber(apple).error(), EngineError::needsNewerOS(QStringLiteral("26.0")));
    EXPECT_EQ(makeTranscriber(none).error(), EngineError::modelNotDownloaded(QStringLiteral("whisper-small")));
    const Resolution medium{TranscriptionEngine::whisper, WhisperVariant::mediumEnglish(), QStringLiteral("en"), true,
                            false};
    const auto whisperTranscriber = makeTranscriber(medium);
    ASSERT_TRUE(whisperTranscriber.has_value());
    auto* typed = dynamic_cast<WhisperFileTranscriber*>(whisperTranscriber->get());
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->variant(), WhisperVariant::mediumEnglish());
    // Building a transcriber does not load its model.
    EXPECT_FALSE(typed->isLoaded());
}
