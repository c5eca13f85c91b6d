#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quilo {

// The error that work overtaken or stopped by its caller ends with. It is never
// a component error: callers tell it apart and stay quiet about it.
struct Cancelled {
    QString debugDescription() const { return QStringLiteral("Cancelled"); }
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
};

namespace detail {
struct CancellationState {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::vector<std::pair<int, std::function<void()>>> callbacks;
    int nextId = 1;
};
}  // namespace detail

// A cheap, copyable view of a cancellation request. A default token is never
// cancelled. Safe to read from any thread.
class CancellationToken {
public:
    CancellationToken() = default;

    bool isCancelled() const { return m_state && m_state->cancelled.load(std::memory_order_acquire); }
    bool canBeCancelled() const { return bool(m_state); }

    // Runs `callback` once on cancellation (at once when already cancelled),
    // on the cancelling thread. Returns an id for `removeCallback`.
    int onCancel(std::function<void()> callback) const;
    void removeCallback(int id) const;

private:
    friend class CancellationSource;
    explicit CancellationToken(std::shared_ptr<detail::CancellationState> s) : m_state(std::move(s)) {}
    std::shared_ptr<detail::CancellationState> m_state;
};

class CancellationSource {
public:
    CancellationSource() : m_state(std::make_shared<detail::CancellationState>()) {}

    CancellationToken token() const { return CancellationToken(m_state); }
    void cancel();
    bool isCancelled() const { return m_state->cancelled.load(std::memory_order_acquire); }

private:
    std::shared_ptr<detail::CancellationState> m_state;
};

}  // namespace quilo
