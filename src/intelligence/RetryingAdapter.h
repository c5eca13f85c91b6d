#pragma once

#include "core/Cancellation.h"
#include "intelligence/LLMAdapter.h"

#include <chrono>
#include <functional>
#include <memory>

namespace quilo {

// Repeats a rewrite that failed for a passing reason (network, vendor error,
// rate limit) with exponential back-off. Its state lives on the thread that
// uses it; several rewrites may be in flight, and `lastFailure` then follows
// whichever finished last.
class RetryingAdapter final : public LLMAdapter {
public:
    // Waits for a delay; tests pass a fake clock. The default waits on the
    // event loop and ends early when `cancel` or the call's own token fires.
    using Sleeper = std::function<QCoro::Task<void>(std::chrono::milliseconds)>;

    RetryingAdapter(std::shared_ptr<const LLMAdapter> wrapped, int maxAttempts, std::chrono::milliseconds baseDelay,
                    Sleeper sleeper = {}, CancellationToken cancel = {});

    QCoro::Task<LLMResult> generate(QString system, QString user, CancellationToken cancel = {}) const override;
    QCoro::Task<ConnectionTest> testConnection(CancellationToken cancel = {}) const override;

    int maxAttempts() const { return m_maxAttempts; }
    std::optional<LLMGenerationError> lastFailure() const { return m_state->lastFailure; }
    bool hadFailure() const { return m_state->hadFailure; }

private:
    struct State {
        std::optional<LLMGenerationError> lastFailure;
        bool hadFailure = false;
    };

    std::shared_ptr<const LLMAdapter> m_wrapped;
    int m_maxAttempts;
    std::chrono::milliseconds m_baseDelay;
    Sleeper m_sleeper;
    bool m_defaultSleeper = true;
    CancellationToken m_cancel;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

}  // namespace quilo
