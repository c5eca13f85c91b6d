// The Ollama family's reply reader, and what the program does next with the text.

#include "fuzz/FuzzTarget.h"
#include "intelligence/OllamaAdapter.h"
#include "intelligence/ReasoningStrippingAdapter.h"

QUILO_FUZZ_TARGET(reply_ollama)
{
    using namespace quilo;
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto text = OllamaAdapter::parseResponse(body);
    if (text) {
        const QString answer = ReasoningHygiene::strip(*text);
        QUILO_FUZZ_EXPECT(answer == answer.trimmed());
        QUILO_FUZZ_EXPECT(!answer.contains(QLatin1String("</think>")));
    }
    return 0;
}
