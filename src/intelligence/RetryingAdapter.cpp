/*
 * Repeats a failed rewrite on a wrapped adapter, with a wait that doubles each time, until it
 * succeeds, fails for good, runs out of attempts or is cancelled. Settings and shared state are
 * copied into the coroutine first, so the loop doesn't depend on the adapter staying alive. Only
 * final outcomes are recorded.
 */
#include "intelligence/RetryingAdapter.h"

#include <QCoro/QCoroTimer>
#include <QPointer>
#include <QTimer>
#include <array>

namespace quilo {

namespace {

bool isRetryable(const LLMGenerationError& error)
{
    using K = LLMGenerationError::Kind;
    return error.kind == K::network || error.kind == K::providerError || error.kind == K::rateLimited;
}

// A back-off wait that either token cuts short.
QCoro::Task<void> waitUnlessCancelled(std::chrono::milliseconds delay, std::array<CancellationToken, 2> tokens)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    // Becomes null once the timer is gone, so a late queued call does nothing.
    QPointer<QTimer> guard(&timer);
    std::array<int, 2> ids{};
    for (size_t i = 0; i < tokens.size(); ++i) {
        // Queuing also covers a cancel that arrives before the start below: the call runs in the
        // event loop, when the timer is already active.
        ids[i] = tokens[i].onCancel([guard] {
            // May run on another thread: fire the timer at once on its own.
            QMetaObject::invokeMethod(
                guard.data(),
                [guard] {
                    if (guard && guard->isActive()) guard->start(0);
                },
                Qt::QueuedConnection);
        });
    }
    // Must come before the await, since awaiting an inactive timer doesn't wait.
    timer.start(delay);
    co_await timer;
    for (size_t i = 0; i < tokens.size(); ++i) tokens[i].removeCallback(ids[i]);
}

}  // namespace

RetryingAdapter::RetryingAdapter(std::shared_ptr<const LLMAdapter> wrapped, int maxAttempts,
                                 std::chrono::milliseconds baseDelay, Sleeper sleeper, CancellationToken cancel)
    : m_wrapped(std::move(wrapped)), m_maxAttempts(std::max(1, maxAttempts)), m_baseDelay(baseDelay),
      m_cancel(std::move(cancel))
{
    // Has to be read before the move, which leaves the source unspecified.
    m_defaultSleeper = !sleeper;
    m_sleeper = std::move(sleeper);
}

QCoro::Task<LLMResult> RetryingAdapter::generate(QString system, QString user, CancellationToken cancel) const
{
    const auto inner = m_wrapped;
    const auto state = m_state;
    const auto sleeper = m_sleeper;
    const auto ownCancel = m_cancel;
    const bool defaultSleeper = m_defaultSleeper;
    const int attempts = m_maxAttempts;
    const auto baseDelay = m_baseDelay;
    const auto cancelled = [&] { return ownCancel.isCancelled() || cancel.isCancelled(); };
    for (int attempt = 1;; ++attempt) {
        LLMResult answer = co_await inner->generate(system, user, cancel);
        // Checked before the answer, so even a success is dropped after a cancel.
        if (cancelled()) co_return std::unexpected(LLMGenerationError::network(QStringLiteral("cancelled")));
        if (answer) {
            // The earlier-failure flag stays set.
            state->lastFailure.reset();
            co_return answer;
        }
        if (isRetryable(answer.error()) && attempt < attempts) {
            // With a base of 500 ms and 3 attempts, the waits are 500 and 1000 ms; the last
            // attempt has none.
            const auto delay = baseDelay * (qint64(1) << (attempt - 1));
            // The call's own token cuts the default wait short as well.
            auto wait = defaultSleeper ? waitUnlessCancelled(delay, {ownCancel, cancel}) : sleeper(delay);
            co_await wait;
            // Like a cancelled exchange, a cancelled wait ends as a transport failure; nothing is recorded.
            if (cancelled()) co_return std::unexpected(LLMGenerationError::network(QStringLiteral("cancelled")));
            continue;
        }
        state->lastFailure = answer.error();
        state->hadFailure = true;
        co_return answer;
    }
}

// Tried once, with no retry and no record in the state.
QCoro::Task<ConnectionTest> RetryingAdapter::testConnection(CancellationToken cancel) const
{
    const auto inner = m_wrapped;
    co_return co_await inner->testConnection(std::move(cancel));
}

}  // namespace quilo
