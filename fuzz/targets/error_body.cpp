// The vendors' error bodies: the message read from a failed reply and the
// error or connection-test outcome made of it, for the statuses that matter.

#include "fuzz/FuzzTarget.h"
#include "intelligence/LLMAdapter.h"

QUILO_FUZZ_TARGET(error_body)
{
    using namespace quilo;
    static const int kStatuses[] = {400, 401, 403, 404, 408, 413, 422, 429, 500, 502, 503, 529};
    fuzz::Input in(data, size);
    const int status = kStatuses[in.byte() % std::size(kStatuses)];
    const auto rest = in.rest();
    const QByteArray body(reinterpret_cast<const char*>(rest.data()), qsizetype(rest.size()));

    const auto message = LLM::errorMessage(body);
    const LLMGenerationError error = LLM::generationError(status, body);
    // What the user reads is cut to the limit, never inside a character.
    if (error.hasMessage()) QUILO_FUZZ_EXPECT(LLM::characterCount(error.message) <= LLM::kMaxMessageCharacters);
    if (message) {
        const QString shortened = LLM::shortenedMessage(*message);
        QUILO_FUZZ_EXPECT(LLM::characterCount(shortened) <= LLM::kMaxMessageCharacters);
    }
    const ConnectionTest test = LLM::connectionTestResult(status, body);
    QUILO_FUZZ_EXPECT(test.kind != ConnectionTest::Kind::ok);
    return 0;
}
