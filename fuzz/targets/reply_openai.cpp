// The OpenAI family's reply reader, and what the program does next with the text.

#include "fuzz/FuzzTarget.h"
#include "intelligence/OpenAIAdapter.h"
#include "intelligence/ReasoningStrippingAdapter.h"

QUILO_FUZZ_TARGET(reply_openai)
{
    using namespace quilo;
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto text = OpenAIAdapter::parseResponse(body);
    if (text) {
        const QString answer = ReasoningHygiene::strip(*text);
        QUILO_FUZZ_EXPECT(answer == answer.trimmed());
        QUILO_FUZZ_EXPECT(!answer.contains(QLatin1String("</think>")));
    }
    return 0;
}
