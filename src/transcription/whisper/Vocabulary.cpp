/*
 * Maps between token ids and text for the three accepted vocabulary sizes. The constructor derives
 * the end-of-text id and the language count from the size, and the other special ids are offsets
 * from those two. Ids below end-of-text index the stored byte strings; higher ones are rendered as
 * markers, with timestamps last. Decoding joins the raw bytes of neighbouring text tokens before
 * passing them through the UTF-8 check, because one token may hold only part of a character.
 */
#include "transcription/whisper/Vocabulary.h"

#include <cstdio>

namespace quilo::whisper {

namespace {
constexpr int kEnglishOnlyVocab = 51864;
constexpr int kMultilingualVocab = 51865;
constexpr int kV3Vocab = 51866;

// The first token of each symbol that opens a non-speech annotation, with and
// without a leading space, for the two text vocabularies.
constexpr int kNonSpeechEnglish[] = {
    1,     2,     7,     8,     9,     10,    14,    25,    26,    27,    28,    29,    31,    58,
    59,    60,    61,    62,    63,    90,    91,    92,    93,    357,   366,   438,   532,   685,
    705,   796,   930,   1058,  1220,  1267,  1279,  1303,  1343,  1377,  1391,  1635,  1782,  1875,
    2162,  2361,  2488,  3467,  4008,  4211,  4600,  4808,  5299,  5855,  6329,  7203,  9609,  9959,
    10563, 10786, 11420, 11709, 11907, 13163, 13697, 13700, 14808, 15306, 16410, 16791, 17992, 19203,
    19510, 20724, 22305, 22935, 27007, 30109, 30420, 33409, 34949, 40283, 40493, 40549, 47282, 49146};
constexpr int kNonSpeechMultilingual[] = {
    1,     2,     7,     8,     9,     10,    14,    25,    26,    27,    28,    29,    31,    58,
    59,    60,    61,    62,    63,    90,    91,    92,    93,    359,   503,   522,   542,   873,
    893,   902,   918,   922,   931,   1350,  1853,  1982,  2460,  2627,  3246,  3253,  3268,  3536,
    3846,  3961,  4183,  4667,  6585,  6647,  7273,  9061,  9383,  10428, 10929, 11938, 12033, 12331,
    12562, 13793, 14157, 14635, 15265, 15618, 16553, 16604, 18362, 18956, 20075, 21675, 22520, 26130,
    26161, 26435, 28279, 29464, 31650, 32302, 32470, 36865, 42863, 47425, 49870, 50254};
}  // namespace

const std::vector<std::string>& Vocabulary::languageCodes()
{
    // The position in this list is part of the id: entry i belongs to token sot() + 1 + i, so
    // inserting or reordering entries would shift languages. "yue" is last because only the
    // largest vocabulary reaches it.
    static const std::vector<std::string> codes = {
        "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt",  "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
        "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro",  "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
        "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv",  "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
        "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw",  "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
        "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi",  "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
        "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"};
    return codes;
}

// The constructor does not check the size itself, and another value would shift the language count
// and the special ids placed after the languages.
bool Vocabulary::isKnownSize(int nVocab)
{
    return nVocab == kEnglishOnlyVocab || nVocab == kMultilingualVocab || nVocab == kV3Vocab;
}

// The language count is what remains after the fixed ids: 51864 and 51865 both give 99, 51866
// gives 100. With 51865, sot() is 50258, translate() 50358 and timestampBegin() 50364, which
// leaves 1501 timestamps.
Vocabulary::Vocabulary(int nVocab, std::vector<std::string> tokenBytes)
    : m_nVocab(nVocab), m_multilingual(nVocab >= kMultilingualVocab),
      m_numLanguages(nVocab - 51765 - (nVocab >= kMultilingualVocab ? 1 : 0)),
      m_eot(nVocab >= kMultilingualVocab ? 50257 : 50256), m_tokens(std::move(tokenBytes))
{}

std::optional<int> Vocabulary::languageToken(std::string_view code) const
{
    // Without multilingual support "en" is the one code accepted, although the id arithmetic also
    // covers the other languages.
    if (!m_multilingual) return code == "en" ? std::optional<int>(sot() + 1) : std::nullopt;
    const auto& codes = languageCodes();
    // The model's own count bounds the search, so "yue" at index 99 is not found when there are 99
    // languages. For 51865, "de" at index 2 gives 50261.
    for (int i = 0; i < m_numLanguages && i < int(codes.size()); ++i)
        if (codes[size_t(i)] == code) return sot() + 1 + i;
    return std::nullopt;
}

std::string Vocabulary::languageCode(int token) const
{
    // Compared before subtracting: an id far below the range would overflow.
    if (token <= sot() || token > sot() + m_numLanguages) return {};
    return languageCodes()[size_t(token - sot() - 1)];
}

std::string Vocabulary::tokenText(int token) const
{
    if (token < 0 || token >= m_nVocab) return {};
    // A text id beyond the stored strings is valid but yields no text.
    if (token < m_eot) return token < int(m_tokens.size()) ? m_tokens[size_t(token)] : std::string();
    if (token == m_eot) return "<|endoftext|>";
    if (token == sot()) return "<|startoftranscript|>";
    // The ids between sot() and translate() are exactly the languages, so this test relies on the
    // checks above it.
    if (token < translate()) return "<|" + languageCode(token) + "|>";
    if (token == translate()) return "<|translate|>";
    if (token == transcribe()) return "<|transcribe|>";
    if (token == startOfLm()) return "<|startoflm|>";
    if (token == startOfPrev()) return "<|startofprev|>";
    if (token == noSpeech()) return "<|nospeech|>";
    if (token == noTimestamps()) return "<|notimestamps|>";
    const int k = token - timestampBegin();
    char buf[32];
    // Each step is 0.02 seconds, formatted with integers to avoid rounding: k = 75 gives 75 / 50 =
    // 1 and 25 * 2 = 50, hence "<|1.50|>".
    std::snprintf(buf, sizeof buf, "<|%d.%02d|>", k / 50, (k % 50) * 2);
    return buf;
}

std::string Vocabulary::decode(std::span<const int> tokens, bool skipSpecial) const
{
    std::string out, run;
    for (int t : tokens) {
        if (t >= 0 && t < m_eot) {
            if (t < int(m_tokens.size())) run += m_tokens[size_t(t)];
            continue;
        }
        // A skipped special does not end the run, so a character whose bytes lie on both sides of
        // it is still joined. A kept one flushes the run first to preserve the order.
        if (skipSpecial) continue;
        out += sanitizeUtf8(run);
        run.clear();
        out += tokenText(t);
    }
    out += sanitizeUtf8(run);
    return out;
}

std::span<const int> Vocabulary::nonSpeechTokens() const
{
    if (m_multilingual) return kNonSpeechMultilingual;
    return kNonSpeechEnglish;
}

// Copies valid sequences unchanged and puts one U+FFFD in place of each rejected one, so the
// result can be longer than the input.
std::string sanitizeUtf8(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        int len = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            out += char(c);
            ++i;
            continue;
        }
        if ((c & 0xe0) == 0xc0) {
            len = 2;
            cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            len = 3;
            cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            len = 4;
            cp = c & 0x07;
        }
        // A length of 0 marks a stray continuation byte or an impossible lead byte; the second
        // test rejects a sequence cut off by the end of the input.
        bool ok = len > 0 && i + size_t(len) <= n;
        for (int k = 1; ok && k < len; ++k) {
            if ((p[i + size_t(k)] & 0xc0) != 0x80)
                ok = false;
            else
                cp = cp << 6 | (p[i + size_t(k)] & 0x3f);
        }
        if (ok) {
            // The smallest code point that needs this length. C0 80 decodes to 0, below 0x80, and
            // is rejected as overlong; surrogates and values above 0x10FFFF fail too.
            const uint32_t minimum = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
            ok = cp >= minimum && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
        }
        if (ok) {
            out.append(s.substr(i, size_t(len)));
            i += size_t(len);
        } else {
            out += "\xef\xbf\xbd";
            // Skip the lead byte and any continuation bytes that belonged to it.
            ++i;
            // Lowering len limits the skip to the bytes the lead announced. E2 82 41 becomes one
            // U+FFFD followed by "A", since 41 is not a continuation byte.
            while (i < n && (p[i] & 0xc0) == 0x80 && len > 1) {
                ++i;
                --len;
            }
        }
    }
    return out;
}

}  // namespace quilo::whisper
