#pragma once

// Token ids, special tokens and detokenisation. Every special id follows from
// the vocabulary size alone, never from the strings in the file.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quilo::whisper {

class Vocabulary {
public:
    // nVocab must be one of 51864 (English-only), 51865 (multilingual), 51866 (large-v3).
    static bool isKnownSize(int nVocab);
    Vocabulary(int nVocab, std::vector<std::string> tokenBytes);

    int size() const { return m_nVocab; }
    bool multilingual() const { return m_multilingual; }
    int numLanguages() const { return m_numLanguages; }

    int eot() const { return m_eot; }
    int sot() const { return m_eot + 1; }
    int translate() const { return sot() + 1 + m_numLanguages; }
    int transcribe() const { return translate() + 1; }
    int startOfLm() const { return translate() + 2; }
    int startOfPrev() const { return translate() + 3; }
    int noSpeech() const { return translate() + 4; }
    int noTimestamps() const { return translate() + 5; }
    int timestampBegin() const { return translate() + 6; }

    // The token of a language code, when this model decodes in that language.
    std::optional<int> languageToken(std::string_view code) const;
    // The code of a language token, empty for other ids.
    std::string languageCode(int token) const;

    bool isSpecial(int token) const { return token >= m_eot; }
    // "<|endoftext|>", "<|de|>", "<|0.02|>"…; the raw bytes for text tokens.
    std::string tokenText(int token) const;
    // Text tokens' bytes concatenated and decoded as UTF-8 once (broken
    // sequences become U+FFFD). With specials kept, they appear as "<|…|>".
    std::string decode(std::span<const int> tokens, bool skipSpecial) const;

    // The ids of symbols that start non-speech annotations (the "-1" set).
    std::span<const int> nonSpeechTokens() const;

    static const std::vector<std::string>& languageCodes();  // all 100, in token order

private:
    int m_nVocab;
    bool m_multilingual;
    int m_numLanguages;
    int m_eot;
    std::vector<std::string> m_tokens;
};

// Replaces invalid UTF-8 sequences by U+FFFD.
std::string sanitizeUtf8(std::string_view bytes);

}  // namespace quilo::whisper
