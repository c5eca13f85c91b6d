// The model's token text: a vocabulary read from the file (any bytes per
// token) and the token ids a decode produces (text, special, language and
// timestamp tokens, and ids outside the vocabulary), turned into the text
// that is pasted.

#include "fuzz/FuzzTarget.h"
#include "transcription/whisper/Vocabulary.h"

#include <QString>
#include <string>
#include <vector>

namespace {

// Valid UTF-8 by Qt's decoder, not by the sanitizer under test.
bool isValidUtf8(const std::string& text)
{
    const QByteArray bytes = QByteArray::fromRawData(text.data(), qsizetype(text.size()));
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

}  // namespace

QUILO_FUZZ_TARGET(whisper_vocabulary)
{
    using quilo::whisper::sanitizeUtf8;
    using quilo::whisper::Vocabulary;
    constexpr int kSizes[] = {51864, 51865, 51866};
    quilo::fuzz::Input in(data, size);
    const int nVocab = kSizes[in.byte() % 3];
    // A few text tokens of any bytes; the rest of the text range stays empty,
    // as in a file whose strings are missing.
    std::vector<std::string> tokens(in.byte() % 64);
    for (std::string& token : tokens) {
        const auto bytes = in.until(0);
        token.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    const Vocabulary vocabulary(nVocab, tokens);
    const bool skipSpecial = in.byte() % 2;

    std::vector<int> ids;
    while (!in.empty()) {
        const std::uint8_t kind = in.byte();
        switch (kind % 4) {
        case 0: ids.push_back(tokens.empty() ? 0 : in.byte() % int(tokens.size())); break;
        case 1: ids.push_back(vocabulary.eot() + in.byte() * 8 + kind / 32); break;  // specials and timestamps
        case 2: ids.push_back(nVocab - 1 - in.byte() % 4); break;
        default: ids.push_back(int(in.u32())); break;  // anything, past both ends too
        }
    }

    const std::string text = vocabulary.decode(ids, skipSpecial);
    QUILO_FUZZ_EXPECT(isValidUtf8(text));
    for (int id : ids) {
        // An English-only model has the language tokens but decodes in English alone.
        const std::string code = vocabulary.languageCode(id);
        if (!code.empty() && vocabulary.multilingual()) QUILO_FUZZ_EXPECT(vocabulary.languageToken(code) == id);
        if (id >= vocabulary.eot() && id < nVocab) QUILO_FUZZ_EXPECT(vocabulary.tokenText(id).starts_with("<|"));
    }
    // Clean text passes through unchanged, and cleaning twice changes nothing.
    QUILO_FUZZ_EXPECT(sanitizeUtf8(text) == text);
    for (const std::string& token : tokens) {
        const std::string clean = sanitizeUtf8(token);
        QUILO_FUZZ_EXPECT(isValidUtf8(clean));
        QUILO_FUZZ_EXPECT(sanitizeUtf8(clean) == clean);
        if (isValidUtf8(token)) QUILO_FUZZ_EXPECT(clean == token);
    }
    return 0;
}
