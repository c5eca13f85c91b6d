// The Gemini family's reply reader, and what the program does next with the text.

#include "fuzz/FuzzTarget.h"
#include "intelligence/GeminiAdapter.h"
#include "intelligence/ReasoningStrippingAdapter.h"

QUILO_FUZZ_TARGET(reply_gemini)
{
    using namespace quilo;
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto text = GeminiAdapter::parseResponse(body);
    if (text) {
        const QString answer = ReasoningHygiene::strip(*text);
        QUILO_FUZZ_EXPECT(answer == answer.trimmed());
        QUILO_FUZZ_EXPECT(!answer.contains(QLatin1String("</think>")));
    }
    return 0;
}
