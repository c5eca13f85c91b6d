/*
 * Tests two wrappers around an LLMAdapter, one that removes reasoning text from answers and one
 * that repeats failed calls. Both wrap a scripted adapter that hands out prepared results in order
 * and counts its calls, so a test can tell how often the wrapper really asked. Back-off goes
 * through a replaceable sleeper that records the durations, which lets most retry tests run
 * without waiting. The last test uses the real wait and ends it by cancellation.
 */
#include "intelligence/ReasoningStrippingAdapter.h"
#include "intelligence/RetryingAdapter.h"
#include "support/TestSupport.h"

#include <QTimer>
#include <gtest/gtest.h>

using namespace quilo;
using G = LLMGenerationError;

namespace {

// Answers from a script, one entry per call, and counts the calls.
class ScriptedAdapter final : public LLMAdapter {
public:
    // Results are handed out front to back, so the order of the list is the order of the calls.
    explicit ScriptedAdapter(QList<LLMResult> script) : m_script(std::move(script)) {}
    QCoro::Task<LLMResult> generate(QString, QString, CancellationToken = {}) const override
    {
        // Counted before the result is chosen, so failed attempts count too.
        ++m_calls;
        // A script that has run out answers with empty(), an error the retrying adapter does not
        // repeat. A call too many therefore ends the test with a wrong count instead of looping.
        co_return m_script.isEmpty() ? LLMResult(std::unexpected(G::empty())) : m_script.takeFirst();
    }
    QCoro::Task<ConnectionTest> testConnection(CancellationToken = {}) const override
    {
        ++m_tests;
        // Rate limiting is an error that generate would retry, so a single counted test proves
        // that connection tests are not repeated.
        co_return ConnectionTest::rateLimited();
    }
    int calls() const { return m_calls; }
    int tests() const { return m_tests; }

private:
    // Mutable because the interface declares generate and testConnection const, while the script
    // and the counters change with each call.
    mutable QList<LLMResult> m_script;
    mutable int m_calls = 0;
    mutable int m_tests = 0;
};

// Records the waits instead of waiting.
struct FakeClock {
    std::vector<std::chrono::milliseconds> waits;
    // The returned function holds a pointer to this clock, so the clock must outlive the adapter
    // that keeps it; the tests declare the clock first. The coroutine awaits nothing, so a
    // recorded wait is over at once.
    RetryingAdapter::Sleeper sleeper()
    {
        return [this](std::chrono::milliseconds d) -> QCoro::Task<void> {
            waits.push_back(d);
            co_return;
        };
    }
};

}  // namespace

TEST(ReasoningHygiene, StripsEverythingUpToTheLastClosingMarker)
{
    // Everything up to the last closing marker goes, including text between two blocks: in the
    // second case "middle" is lost and only "final" stays. An opening marker that is never closed
    // leaves nothing, even in the middle of a sentence. Markers are matched by exact case, and the
    // remainder is trimmed.
    const struct {
        const char* answer;
        const char* result;
    } cases[] = {
        {"<think>pondering</think>\n\nThe answer.", "The answer."},
        {"<think>a</think>middle<think>b</think>  final ", "final"},
        {"<think>never closed, so no answer", ""},
        {"A plain answer that mentions <think> in passing", ""},
        {"stray</think> kept part", "kept part"},
        {"<THINK>caps</THINK> whole", "<THINK>caps</THINK> whole"},
        {"  \n\t ", ""},
        {"  plain \n", "plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReasoningHygiene::strip(QString::fromUtf8(c.answer)), QString::fromUtf8(c.result)) << c.answer;
}

TEST(ReasoningStrippingAdapter, CleansAnswersAndReportsEmptyOnes)
{
    // One entry for each of the four generate calls below, in that order.
    auto inner = std::make_shared<ScriptedAdapter>(
        QList<LLMResult>{QStringLiteral("<think>x</think>\n\nClean"), QStringLiteral("<think>cut off"),
                         QStringLiteral("   "), std::unexpected(G::rateLimited())});
    ReasoningStrippingAdapter adapter(inner);
    EXPECT_EQ(*test::runTask(adapter.generate("s", "u")), QStringLiteral("Clean"));
    // An answer that is nothing but unfinished reasoning turns into an error, so the caller never
    // gets an empty string as a success. The blank answer after it is treated the same way.
    EXPECT_EQ(test::runTask(adapter.generate("s", "u")).error(), G::empty());
    EXPECT_EQ(test::runTask(adapter.generate("s", "u")).error(), G::empty());
    // Errors of the wrapped adapter come through unchanged, as does its connection test result.
    EXPECT_EQ(test::runTask(adapter.generate("s", "u")).error(), G::rateLimited());
    EXPECT_EQ(test::runTask(adapter.testConnection()), ConnectionTest::rateLimited());
}

TEST(RetryingAdapter, BacksOffExponentiallyOnPassingFailures)
{
    FakeClock clock;
    // Two different passing failures in a row, to show that the wait keeps doubling when the kind
    // of error changes.
    auto inner = std::make_shared<ScriptedAdapter>(QList<LLMResult>{
        std::unexpected(G::rateLimited()), std::unexpected(G::network("down")), QStringLiteral("answer")});
    RetryingAdapter adapter(inner, 3, std::chrono::seconds(1), clock.sleeper());
    EXPECT_EQ(*test::runTask(adapter.generate("s", "u")), QStringLiteral("answer"));
    EXPECT_EQ(inner->calls(), 3);
    // Three calls need only two waits, 1 s after the first failure and 2 s after the second.
    EXPECT_EQ(clock.waits, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(1), std::chrono::seconds(2)}));
    // Failures that a later attempt makes good are not recorded.
    EXPECT_FALSE(adapter.lastFailure().has_value());
    EXPECT_FALSE(adapter.hadFailure());
}

TEST(RetryingAdapter, RecordsFinalFailures)
{
    const struct {
        // An upper limit: errors that a repeat cannot cure end the call after the first attempt,
        // whatever this number is.
        int attempts;
        QList<LLMResult> script;
        int calls;
        // One less than the number of calls, since nothing is waited for after the last attempt.
        size_t waits;
        // The error of the last attempt is the one returned and recorded, so four provider errors
        // "a" to "d" end as "d".
        G failure;
    } cases[] = {
        {3, {std::unexpected(G::invalidCredentials())}, 1, 0, G::invalidCredentials()},
        {3, {std::unexpected(G::empty())}, 1, 0, G::empty()},
        {3, {std::unexpected(G::misconfigured("m"))}, 1, 0, G::misconfigured("m")},
        {3, {std::unexpected(G::modelUnavailable())}, 1, 0, G::modelUnavailable()},
        {4,
         {std::unexpected(G::providerError("a")), std::unexpected(G::providerError("b")),
          std::unexpected(G::providerError("c")), std::unexpected(G::providerError("d"))},
         4,
         3,
         G::providerError("d")},
        {0, {std::unexpected(G::rateLimited())}, 1, 0, G::rateLimited()},  // at least one attempt
    };
    for (const auto& c : cases) {
        FakeClock clock;
        // Adapter and clock are new for each case; counts and recorded failures would otherwise
        // carry over.
        auto inner = std::make_shared<ScriptedAdapter>(c.script);
        RetryingAdapter adapter(inner, c.attempts, std::chrono::milliseconds(500), clock.sleeper());
        EXPECT_EQ(test::runTask(adapter.generate("s", "u")).error(), c.failure);
        EXPECT_EQ(inner->calls(), c.calls);
        EXPECT_EQ(clock.waits.size(), c.waits);
        EXPECT_EQ(adapter.lastFailure(), c.failure);
        EXPECT_TRUE(adapter.hadFailure());
    }
    // Waits double from the base: 0.5 s, 1 s, 2 s.
    FakeClock clock;
    // Four attempts are just enough here: three fail and cause the three waits, and the fourth
    // succeeds.
    RetryingAdapter adapter(std::make_shared<ScriptedAdapter>(
                                QList<LLMResult>{std::unexpected(G::network("a")), std::unexpected(G::network("b")),
                                                 std::unexpected(G::network("c")), QStringLiteral("ok")}),
                            4, std::chrono::milliseconds(500), clock.sleeper());
    EXPECT_TRUE(test::runTask(adapter.generate("s", "u")).has_value());
    EXPECT_EQ(clock.waits,
              (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500), std::chrono::milliseconds(1000),
                                                      std::chrono::milliseconds(2000)}));
}

TEST(RetryingAdapter, HadFailureStaysSetAfterASuccessAndTestsAreTriedOnce)
{
    FakeClock clock;
    auto inner = std::make_shared<ScriptedAdapter>(
        QList<LLMResult>{std::unexpected(G::invalidCredentials()), QStringLiteral("fine")});
    RetryingAdapter adapter(inner, 2, std::chrono::seconds(1), clock.sleeper());
    EXPECT_FALSE(test::runTask(adapter.generate("s", "u")).has_value());
    EXPECT_TRUE(test::runTask(adapter.generate("s", "u")).has_value());
    // The two records differ: a success clears lastFailure, while hadFailure stays set for the
    // life of the adapter.
    EXPECT_FALSE(adapter.lastFailure().has_value());
    EXPECT_TRUE(adapter.hadFailure());
    EXPECT_EQ(test::runTask(adapter.testConnection()), ConnectionTest::rateLimited());
    EXPECT_EQ(inner->tests(), 1);
}

TEST(RetryingAdapter, ACancelledWaitEndsTheCallWithoutRecording)
{
    CancellationSource source;
    // The second entry would succeed, so an attempt made after the cancellation would show up as
    // an answer.
    auto inner =
        std::make_shared<ScriptedAdapter>(QList<LLMResult>{std::unexpected(G::rateLimited()), QStringLiteral("late")});
    RetryingAdapter adapter(
        inner, 3, std::chrono::seconds(1),
        [&source](std::chrono::milliseconds) -> QCoro::Task<void> {
            // Cancels during the back-off and then returns normally, so the adapter itself has to
            // look at the token after the wait and before it calls again.
            source.cancel();
            co_return;
        },
        source.token());
    const LLMResult result = test::runTask(adapter.generate("s", "u"));
    ASSERT_FALSE(result.has_value());
    // The result is a network error and not the rate limiting that caused the wait. A cancelled
    // call also leaves no recorded failure.
    EXPECT_EQ(result.error().kind, G::Kind::network);
    EXPECT_EQ(inner->calls(), 1);
    EXPECT_FALSE(adapter.hadFailure());
}

TEST(RetryingAdapter, CancellationCutsARealWaitShort)
{
    CancellationSource source;
    auto inner = std::make_shared<ScriptedAdapter>(
        QList<LLMResult>{std::unexpected(G::network("down")), QStringLiteral("late")});
    // An hour's back-off: only the cancellation can end this call in time.
    RetryingAdapter adapter(inner, 2, std::chrono::hours(1), {}, source.token());
    // Has to be set up before runTask, which does not return until the call has ended; the timer
    // fires while the back-off is pending.
    QTimer::singleShot(10, [&source] { source.cancel(); });
    const LLMResult result = test::runTask(adapter.generate("s", "u"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(inner->calls(), 1);
    EXPECT_FALSE(adapter.lastFailure().has_value());

    // The token of the call does the same.
    CancellationSource call;
    auto second = std::make_shared<ScriptedAdapter>(
        QList<LLMResult>{std::unexpected(G::network("down")), QStringLiteral("late")});
    // This adapter gets neither a sleeper nor a token of its own, so only the token passed to
    // generate can end the wait.
    RetryingAdapter plain(second, 2, std::chrono::hours(1));
    QTimer::singleShot(10, [&call] { call.cancel(); });
    EXPECT_EQ(test::runTask(plain.generate("s", "u", call.token())).error(), G::network(QStringLiteral("cancelled")));
    EXPECT_EQ(second->calls(), 1);
    EXPECT_FALSE(plain.hadFailure());
}
