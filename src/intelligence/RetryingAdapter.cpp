#include "intelligence/RetryingAdapter.h"

#include <QCoro/QCoroTimer>
#include <QPointer>
#include <QTimer>

namespace quilo {

namespace {

bool isRetryable(const LLMGenerationError& error)
{
    using K = LLMGenerationError::Kind;
    return error.kind == K::network || error.kind == K::providerError || error.kind == K::rateLimited;
}

// A back-off wait that a cancellation cuts short.
QCoro::Task<void> waitUnlessCancelled(std::chrono::milliseconds delay, CancellationToken cancel)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QPointer<QTimer> guard(&timer);
    const int id = cancel.onCancel([guard] {
        // May run on another thread: fire the timer at once on its own.
        QMetaObject::invokeMethod(guard.data(), [guard] {
            if (guard && guard->isActive()) guard->start(0);
        }, Qt::QueuedConnection);
    });
    timer.start(delay);
    co_await timer;
    cancel.removeCallback(id);
}

}  // namespace

RetryingAdapter::RetryingAdapter(std::shared_ptr<const LLMAdapter> wrapped, int maxAttempts, std::chrono::milliseconds baseDelay,
                                 Sleeper sleeper, CancellationToken cancel)
    : m_wrapped(std::move(wrapped)),
      m_maxAttempts(std::max(1, maxAttempts)),
      m_baseDelay(baseDelay),
      m_cancel(std::move(cancel))
{
    m_sleeper = sleeper ? std::move(sleeper) : Sleeper([token = m_cancel](std::chrono::milliseconds d) { return waitUnlessCancelled(d, token); });
}

QCoro::Task<LLMResult> RetryingAdapter::generate(QString system, QString user) const
{
    const auto inner = m_wrapped;
    const auto state = m_state;
    const auto sleeper = m_sleeper;
    const auto cancel = m_cancel;
    const int attempts = m_maxAttempts;
    const auto baseDelay = m_baseDelay;
    for (int attempt = 1;; ++attempt) {
        LLMResult answer = co_await inner->generate(system, user);
        if (answer) {
            state->lastFailure.reset();
            co_return answer;
        }
        if (isRetryable(answer.error()) && attempt < attempts) {
            auto wait = sleeper(baseDelay * (qint64(1) << (attempt - 1)));
            co_await wait;
            // Like a cancelled exchange, a cancelled wait ends as a transport failure; nothing is recorded.
            if (cancel.isCancelled()) co_return std::unexpected(LLMGenerationError::network(QStringLiteral("cancelled")));
            continue;
        }
        state->lastFailure = answer.error();
        state->hadFailure = true;
        co_return answer;
    }
}

QCoro::Task<ConnectionTest> RetryingAdapter::testConnection() const
{
    const auto inner = m_wrapped;
    co_return co_await inner->testConnection();
}

}  // namespace quilo
