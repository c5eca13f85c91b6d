#pragma once

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <coroutine>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quilo {

// The outcome of work that several coroutines may await, each receiving a copy.
// Waiters resume from the event loop, never inside `set`, so a coroutine that
// completes the work is not re-entered by those waiting for it. Main thread.
template <typename T>
class SharedResult {
public:
    SharedResult() : m_state(std::make_shared<State>()) {}

    bool isReady() const { return m_state->value.has_value(); }

    void set(T value)
    {
        m_state->value = std::move(value);
        std::vector<std::coroutine_handle<>> waiters;
        waiters.swap(m_state->waiters);
        for (std::coroutine_handle<> waiter : waiters)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }

    auto operator co_await() const
    {
        struct Awaiter {
            std::shared_ptr<typename SharedResult::State> state;
            bool await_ready() const noexcept { return state->value.has_value(); }
            void await_suspend(std::coroutine_handle<> waiter) { state->waiters.push_back(waiter); }
            T await_resume() const { return *state->value; }
        };
        return Awaiter{m_state};
    }

    // Starts the task that `make()` returns and shares its outcome. `make` (and
    // whatever it holds, such as the object the task runs on) lives until the
    // task has finished.
    template <typename MakeTask>
    static SharedResult start(MakeTask make)
    {
        SharedResult result;
        [](MakeTask maker, SharedResult shared) -> QCoro::Task<void> { shared.set(co_await maker()); }(std::move(make),
                                                                                                       result);
        return result;
    }

private:
    struct State {
        std::optional<T> value;
        std::vector<std::coroutine_handle<>> waiters;
    };
    std::shared_ptr<State> m_state;
};

}  // namespace quilo
