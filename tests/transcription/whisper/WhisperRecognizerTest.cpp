/*
 * Runs the recogniser end to end on small generated model files and checks the tokens, text,
 * timings and errors it returns. Each test has the fixture write a model to a temporary directory,
 * loads it and transcribes synthetic audio with chosen decoding options. Most tests use a flat
 * model whose logits are the same at every position, so the expected token sequence can be worked
 * out by hand from a few boosted ids. The options object is often changed step by step within a
 * test, so later checks inherit earlier settings and their order matters.
 */
#include "WhisperTestModels.h"
#include "transcription/whisper/Vocabulary.h"
#include "transcription/whisper/Whisper.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <numeric>

using namespace quilo;
using namespace quilo::whisper;
using namespace quilo::whisper::testing;

namespace {

// The special token ids follow from the vocabulary size, so tests build a Vocabulary from the same
// constant as the model instead of writing the ids out.
constexpr int kEnglishOnly = 51864;
constexpr int kMultilingual = 51865;

// Each test gets a new fixture, so model files are not shared between tests. The directory and its
// contents go when the fixture is destroyed.
class WhisperRecognizer : public ::testing::Test {
protected:
    // Gives the caller a recogniser or null. Failures are recorded with EXPECT because ASSERT
    // needs a function returning void, so callers must check the pointer before they use it.
    std::unique_ptr<Recognizer> load(const test::TinyWhisperModelOptions& options)
    {
        // The counter is raised before use, giving model-1.bin, model-2.bin and so on, so a second
        // load in one test does not overwrite the first file.
        const QString path = dir.filePath(QStringLiteral("model-%1.bin").arg(++count));
        EXPECT_TRUE(test::writeTinyWhisperModel(path, options));
        auto r = Recognizer::load({path, 2});
        EXPECT_TRUE(r.has_value()) << r.error().debugDescription().toStdString();
        return r ? std::move(*r) : nullptr;
    }

    // The options the application decodes with.
    static DecodingOptions appOptions(std::optional<std::string> language = "en")
    {
        DecodingOptions o;
        o.language = std::move(language);
        return o;
    }

    QTemporaryDir dir;
    int count = 0;
};

// Drops the prompt from the front of the token list and leaves what the decoder chose. The list
// must hold at least promptLength tokens; an English-only prompt is 2 long, start-of-transcript
// and no-timestamps.
std::vector<int> sampled(const Segment& s, size_t promptLength)
{
    return {s.tokens.begin() + long(promptLength), s.tokens.end()};
}

}  // namespace

TEST_F(WhisperRecognizer, GreedyDecodingIsDeterministic)
{
    auto options = referenceModelOptions();
    auto a = load(options);
    // A second file and a second recogniser from the same options, seed included, show that the
    // result depends neither on the instance nor on state left by an earlier call.
    auto b = load(options);
    ASSERT_TRUE(a && b);
    DecodingOptions o = appOptions();
    // A probability cannot exceed 1, so the no-speech rule cannot drop the window and there is a
    // segment to compare.
    o.noSpeechThreshold = 1.0f;
    // Without fallbacks only the first try at temperature 0 runs, which the temperature check
    // below confirms.
    o.temperatureFallbackCount = 0;
    o.sampleLength = 20;
    const auto clip = referenceClip();
    auto first = a->transcribe(clip, o);
    auto again = a->transcribe(clip, o);
    auto other = b->transcribe(clip, o);
    ASSERT_TRUE(first && again && other);
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ(first->front().tokens, again->front().tokens);
    EXPECT_EQ(first->front().tokens, other->front().tokens);
    EXPECT_EQ(first->front().text, other->front().text);
    EXPECT_EQ(first->front().temperature, 0.0f);
    EXPECT_EQ(a->lastTimings().windows, 1);
}

TEST_F(WhisperRecognizer, SilenceGivesNoTextWhenTheNoSpeechRuleSaysSo)
{
    // p(nospeech) ≈ 0.98 at start-of-transcript and every text token is equally unlikely.
    const Vocabulary vocab(kEnglishOnly, {});
    auto r = load(flatModelOptions(kEnglishOnly, {{vocab.noSpeech(), 15.0f}}));
    ASSERT_TRUE(r);
    const std::vector<float> silence(16000, 0.0f);
    auto segments = r->transcribe(silence, appOptions());
    ASSERT_TRUE(segments.has_value());
    EXPECT_TRUE(segments->empty());
    EXPECT_EQ(r->lastTimings().windows, 1);

    // Not silent enough for a stricter threshold: the whole fallback ladder runs and keeps the last try.
    DecodingOptions strict = appOptions();
    // The model's 0.98 lies below 0.99, so the window is no longer dropped as silent.
    strict.noSpeechThreshold = 0.99f;
    segments = r->transcribe(silence, strict);
    ASSERT_TRUE(segments.has_value());
    ASSERT_EQ(segments->size(), 1u);
    const Segment& s = segments->front();
    EXPECT_NEAR(s.temperature, 1.0f, 1e-6);
    EXPECT_GT(s.noSpeechProb, 0.9f);
    // An even choice among 51864 ids has a log probability of -ln(51864), about -10.86, so the
    // average falls below -10 when no text token is favoured.
    EXPECT_LT(s.avgLogProb, -10.0f);
    EXPECT_EQ(s.tokens.size(), 2u + 224u);  // sot, notimestamps, then the sample length
}

TEST_F(WhisperRecognizer, SuppressionOptionsShapeTheFirstToken)
{
    const Vocabulary vocab(kEnglishOnly, {});
    // End-of-text is the likeliest token, then " " (220); everything else ties.
    auto r = load(flatModelOptions(kEnglishOnly, {{vocab.eot(), 6.0f}, {220, 5.0f}}));
    ASSERT_TRUE(r);
    const auto clip = referenceClip();
    DecodingOptions o = appOptions();
    o.temperatureFallbackCount = 0;

    auto s = r->transcribe(clip, o);
    ASSERT_TRUE(s && s->size() == 1);
    EXPECT_EQ(sampled(s->front(), 2), std::vector<int>{vocab.eot()});
    EXPECT_EQ(s->front().text, "<|startoftranscript|><|notimestamps|><|endoftext|>");

    // With both boosted ids masked at the first position, the rest tie at 0 and the lowest id, 0,
    // wins. The mask is gone at the second position, where end-of-text leads again, so two samples
    // give 0 and then end-of-text.
    o.suppressBlank = true;  // neither eot nor " " may come first
    o.sampleLength = 2;
    s = r->transcribe(clip, o);
    ASSERT_TRUE(s && s->size() == 1);
    EXPECT_EQ(sampled(s->front(), 2), (std::vector<int>{0, vocab.eot()}));

    o.suppressTokens = {-1};  // the non-speech symbols 1, 2, 7… but not 0
    s = r->transcribe(clip, o);
    EXPECT_EQ(sampled(s->front(), 2)[0], 0);
    // Here -1 stands beside explicit ids and both take effect: 0 and 3 to 6 go by name, 1, 2 and 7
    // to 10 through the symbol set, so 11 is the lowest id left.
    o.suppressTokens = {0, 3, 4, 5, 6, -1};
    s = r->transcribe(clip, o);
    EXPECT_EQ(sampled(s->front(), 2)[0], 11);

    o.suppressTokens.resize(size_t(kEnglishOnly));  // nothing left to choose: the window ends, empty
    // Overwrites the earlier entries, -1 included, with 0 to 51863. End-of-text is masked too, yet
    // it still closes the token list.
    std::iota(o.suppressTokens.begin(), o.suppressTokens.end(), 0);
    s = r->transcribe(clip, o);
    ASSERT_TRUE(s && s->size() == 1);
    EXPECT_EQ(sampled(s->front(), 2), std::vector<int>{vocab.eot()});
}

TEST_F(WhisperRecognizer, ChoosesTheStartSequenceFromLanguageAndTask)
{
    const Vocabulary vocab(kMultilingual, {});
    // End-of-text has a higher logit than German, 8 against 6, so detection gives "de" only if it
    // compares language tokens alone.
    const int de = *vocab.languageToken("de");
    // The model says German among the languages and then ends at once.
    auto r = load(flatModelOptions(kMultilingual, {{de, 6.0f}, {vocab.eot(), 8.0f}}));
    ASSERT_TRUE(r);
    const auto clip = referenceClip();
    const int sot = vocab.sot(), nt = vocab.noTimestamps();

    DecodingOptions translate;
    translate.task = DecodingOptions::Task::translate;
    translate.detectLanguage = true;
    auto s = r->transcribe(clip, translate);
    ASSERT_TRUE(s && s->size() == 1);
    EXPECT_EQ(s->front().tokens, (std::vector<int>{sot, de, vocab.translate(), nt, vocab.eot()}));
    EXPECT_EQ(r->lastLanguage(), "de");

    // A given language wins over the model's own preference for German.
    s = r->transcribe(clip, appOptions("fr"));
    ASSERT_TRUE(s && s->size() == 1);
    EXPECT_EQ(s->front().tokens[1], *vocab.languageToken("fr"));
    EXPECT_EQ(s->front().tokens[2], vocab.transcribe());

    s = r->transcribe(clip, appOptions(std::nullopt));  // no language, no detection: English
    EXPECT_EQ(s->front().tokens[1], *vocab.languageToken("en"));

    EXPECT_EQ(Recognizer::supportedLanguageCodes(), Vocabulary::languageCodes());
    EXPECT_TRUE(r->hasLanguage("de"));
    EXPECT_FALSE(r->hasLanguage("yue"));  // only large-v3 has it
    // A language the model lacks is an error here, not a silent switch to another one.
    auto unknown = r->transcribe(clip, appOptions("yue"));
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().kind, WhisperError::Kind::invalidArgument);

    DecodingOptions noPrefill = appOptions("de");
    // The prompt shrinks to start-of-transcript, so the requested "de" does not appear and
    // end-of-text, the highest logit, comes first.
    noPrefill.usePrefillPrompt = false;  // the model picks what follows start-of-transcript
    s = r->transcribe(clip, noPrefill);
    ASSERT_TRUE(s && s->size() == 1);
    EXPECT_EQ(s->front().tokens, (std::vector<int>{sot, vocab.eot()}));

    DecodingOptions skip = appOptions("de");
    skip.skipSpecialTokens = true;
    s = r->transcribe(clip, skip);
    EXPECT_EQ(s->front().text, "");
}

TEST_F(WhisperRecognizer, EnglishOnlyModelsIgnoreLanguageAndTask)
{
    const Vocabulary vocab(kEnglishOnly, {});
    auto r = load(flatModelOptions(kEnglishOnly, {{vocab.eot(), 7.0f}}));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->hasLanguage("en"));
    EXPECT_FALSE(r->hasLanguage("de"));
    // The model has no German, but the request succeeds: the prompt carries neither a language nor
    // a task token, unlike the multilingual case, where an unknown language fails.
    DecodingOptions o = appOptions("de");
    o.task = DecodingOptions::Task::translate;
    auto s = r->transcribe(referenceClip(), o);
    ASSERT_TRUE(s && s->size() == 1);
    EXPECT_EQ(s->front().tokens, (std::vector<int>{vocab.sot(), vocab.noTimestamps(), vocab.eot()}));
}

TEST_F(WhisperRecognizer, LongAudioIsDecodedInThirtySecondWindows)
{
    auto options = flatModelOptions(kEnglishOnly, {{0, 7.0f}});  // " a" forever, until the sample length
    options.leadingTokens = {" a", " b"};
    auto r = load(options);
    ASSERT_TRUE(r);
    // 65 seconds at 16 kHz splits into windows of 30, 30 and 5 seconds. The last segment must end
    // at 65, where the audio does, not at 90.
    std::vector<float> audio(size_t(16000) * 65);
    const auto clip = referenceClip();
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = clip[i % clip.size()];
    DecodingOptions o = appOptions();
    o.temperatureFallbackCount = 0;
    // Id 0 wins at every step, so the limit alone stops each window, after three times " a".
    o.sampleLength = 3;
    o.skipSpecialTokens = true;
    auto s = r->transcribe(audio, o);
    ASSERT_TRUE(s.has_value());
    ASSERT_EQ(s->size(), 3u);
    EXPECT_EQ((*s)[0].start, 0.0);
    EXPECT_EQ((*s)[1].start, 30.0);
    EXPECT_EQ((*s)[2].start, 60.0);
    EXPECT_EQ((*s)[2].end, 65.0);
    EXPECT_EQ((*s)[1].text, " a a a");
    EXPECT_EQ(r->lastTimings().windows, 3);
}

TEST_F(WhisperRecognizer, HandlesEmptyInputCancellationAndBadOptions)
{
    auto r = load(referenceModelOptions());
    ASSERT_TRUE(r);
    // No audio is a success with no segments, not an error.
    auto empty = r->transcribe({}, appOptions());
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    auto shortClip = r->transcribe(std::vector<float>(100, 0.1f), appOptions());  // under one frame
    ASSERT_TRUE(shortClip.has_value());
    EXPECT_TRUE(shortClip->empty());

    CancellationSource source;
    // Cancelled before either call starts, so both must report it instead of returning a result.
    source.cancel();
    auto cancelled = r->transcribe(referenceClip(), appOptions(), source.token());
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error().kind, WhisperError::Kind::cancelled);
    // Loads the file that r was loaded from, so a missing or malformed model cannot be the cause
    // of the failure.
    auto loadCancelled = Recognizer::load({r->info().filePath, 1}, source.token());
    ASSERT_FALSE(loadCancelled.has_value());
    EXPECT_EQ(loadCancelled.error().kind, WhisperError::Kind::cancelled);

    DecodingOptions timestamps = appOptions();
    timestamps.withoutTimestamps = false;
    EXPECT_EQ(r->transcribe(referenceClip(), timestamps).error().kind, WhisperError::Kind::invalidArgument);
    std::vector<float> broken = referenceClip();
    // A single NaN among the samples is enough to have the whole clip refused.
    broken[100] = std::nanf("");
    EXPECT_EQ(r->transcribe(broken, appOptions()).error().kind, WhisperError::Kind::invalidArgument);
    DecodingOptions noSamples = appOptions();
    noSamples.sampleLength = 0;
    EXPECT_EQ(r->transcribe(referenceClip(), noSamples).error().kind, WhisperError::Kind::invalidArgument);

    // The fixture only writes names of the form model-N.bin, so this path does not exist.
    auto missing = Recognizer::load({dir.filePath(QStringLiteral("absent")), 1});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, WhisperError::Kind::io);
    EXPECT_TRUE(missing.error().localizedDescription().startsWith(QLatin1String("The Whisper model")));
}
