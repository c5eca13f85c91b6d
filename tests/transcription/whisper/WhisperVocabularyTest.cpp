/*
 * Checks how token ids, language codes and text relate in a vocabulary built from its size and a
 * list of byte strings. The size alone fixes the special tokens, so many cases pass no strings.
 * The later tests cover turning ids back into text, where bytes are joined across tokens before
 * invalid UTF-8 is replaced.
 */
#include "transcription/whisper/Vocabulary.h"
#include "transcription/whisper/Whisper.h"

#include <gtest/gtest.h>

using namespace quilo::whisper;

TEST(WhisperVocabulary, SpecialTokensFollowFromTheVocabularySize)
{
    struct Row {
        int nVocab;
        int eot, sot, en, translate, transcribe, startOfLm, startOfPrev, noSpeech, noTimestamps, firstTime, languages;
    };
    // The language block starts at "en" and pushes the later ids up by its length: 50259 + 99 =
    // 50358 for translate at size 51865, but 50259 + 100 = 50359 at 51866. Size 51864 starts one
    // id lower.
    const Row rows[] = {
        {51864, 50256, 50257, 50258, 50357, 50358, 50359, 50360, 50361, 50362, 50363, 99},
        {51865, 50257, 50258, 50259, 50358, 50359, 50360, 50361, 50362, 50363, 50364, 99},
        {51866, 50257, 50258, 50259, 50359, 50360, 50361, 50362, 50363, 50364, 50365, 100},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.nVocab);
        const Vocabulary v(r.nVocab, {});
        EXPECT_EQ(v.eot(), r.eot);
        EXPECT_EQ(v.sot(), r.sot);
        EXPECT_EQ(v.translate(), r.translate);
        EXPECT_EQ(v.transcribe(), r.transcribe);
        EXPECT_EQ(v.startOfLm(), r.startOfLm);
        EXPECT_EQ(v.startOfPrev(), r.startOfPrev);
        EXPECT_EQ(v.noSpeech(), r.noSpeech);
        EXPECT_EQ(v.noTimestamps(), r.noTimestamps);
        EXPECT_EQ(v.timestampBegin(), r.firstTime);
        EXPECT_EQ(v.timestampBegin() + 1500, r.nVocab - 1);  // <|30.00|> is the last id
        EXPECT_EQ(v.numLanguages(), r.languages);
        EXPECT_EQ(v.languageToken("en"), r.en);
        EXPECT_EQ(v.tokenText(r.nVocab - 1), "<|30.00|>");
        // Timestamps step by 0.02 seconds, so 51 steps read 1.02 and 1500 steps read 30.00.
        EXPECT_EQ(v.tokenText(r.firstTime + 51), "<|1.02|>");
        EXPECT_EQ(v.tokenText(r.noSpeech), "<|nospeech|>");
    }
    EXPECT_FALSE(Vocabulary::isKnownSize(51867));
    EXPECT_FALSE(Vocabulary::isKnownSize(50000));
}

TEST(WhisperVocabulary, LanguagesDependOnTheModel)
{
    // The order of this list matters, since a language's id is the id of "en" plus its index: "de"
    // at index 2 gives 50259 + 2 = 50261.
    const auto& codes = Vocabulary::languageCodes();
    ASSERT_EQ(codes.size(), 100u);
    EXPECT_EQ(codes[0], "en");
    EXPECT_EQ(codes[2], "de");
    EXPECT_EQ(codes[93], "haw");
    EXPECT_EQ(codes[99], "yue");

    const Vocabulary englishOnly(51864, {}), multilingual(51865, {}), v3(51866, {});
    EXPECT_EQ(multilingual.languageToken("de"), 50261);
    EXPECT_EQ(multilingual.languageToken("su"), 50357);
    EXPECT_FALSE(multilingual.languageToken("yue").has_value());
    // The same id, 50358, is translate at size 51865, so ids must not be carried from one model
    // size to another.
    EXPECT_EQ(v3.languageToken("yue"), 50358);
    // The English-only size still counts 99 languages in its id layout, but only "en" can be
    // looked up.
    EXPECT_FALSE(englishOnly.languageToken("de").has_value());
    EXPECT_TRUE(englishOnly.languageToken("en").has_value());
    EXPECT_FALSE(multilingual.languageToken("xx").has_value());
    EXPECT_FALSE(multilingual.languageToken("").has_value());
    EXPECT_EQ(multilingual.tokenText(50261), "<|de|>");
    EXPECT_EQ(multilingual.languageCode(50261), "de");
}

TEST(WhisperVocabulary, DecodesBytesOnceAndRendersSpecials)
{
    // "ü" is split across two tokens; a stray continuation byte is not valid UTF-8.
    std::vector<std::string> tokens = {" Gr", "\xc3", "\xbc\xc3\x9f", "e", "\x80", " ok"};
    const Vocabulary v(51865, tokens);
    const int sot = v.sot(), de = *v.languageToken("de");
    const std::vector<int> ids = {sot, de, v.transcribe(), v.noTimestamps(), 0, 1, 2, 3, v.eot()};
    // Token 1 ends in the first byte of "ü" and token 2 begins with its second, so cleaning each
    // token separately would destroy the letter.
    EXPECT_EQ(v.decode(ids, true), " Grüße");
    EXPECT_EQ(v.decode(ids, false), "<|startoftranscript|><|de|><|transcribe|><|notimestamps|> Grüße<|endoftext|>");
    EXPECT_EQ(v.decode(std::vector<int>{0, 4, 5}, true), " Gr\xef\xbf\xbd ok");
    // A split character on both sides of a special token cannot be joined.
    EXPECT_EQ(v.decode(std::vector<int>{1, v.eot(), 2}, false), "\xef\xbf\xbd<|endoftext|>\xef\xbf\xbd\xc3\x9f");
    EXPECT_EQ(v.nonSpeechTokens().size(), 82u);
    EXPECT_EQ(Vocabulary(51864, {}).nonSpeechTokens().size(), 84u);
}

// Valid text passes through unchanged. In these cases a malformed sequence becomes one U+FFFD
// however many bytes it has, and the characters after it are kept.
TEST(WhisperVocabulary, SanitisesInvalidUtf8)
{
    EXPECT_EQ(sanitizeUtf8("abc"), "abc");
    EXPECT_EQ(sanitizeUtf8("\xe2\x82\xac"), "\xe2\x82\xac");          // €
    EXPECT_EQ(sanitizeUtf8("\xf0\x9f\x8e\xb5"), "\xf0\x9f\x8e\xb5");  // 🎵
    EXPECT_EQ(sanitizeUtf8("\xc0\xaf"), "\xef\xbf\xbd");              // overlong
    EXPECT_EQ(sanitizeUtf8("\xed\xa0\x80x"), "\xef\xbf\xbdx");        // surrogate
    EXPECT_EQ(sanitizeUtf8("\xe2\x82"), "\xef\xbf\xbd");              // cut short
    EXPECT_EQ(sanitizeUtf8("\xff!"), "\xef\xbf\xbd!");
}
