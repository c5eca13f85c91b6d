#pragma once

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace quilo {

// GCC 12 destroys an aggregate-initialised temporary twice when it lives in a
// full-expression that contains co_await (braced `T{...}` of a struct without
// constructors, or a lambda capturing by value anything with a destructor).
// Inside coroutines, name such values first and pass them by name or std::move:
//     auto work = [token] { ... };
//     auto result = co_await runBlocking(std::move(work));

// Blocking work runs on one of two pools, chosen at each call, so that work
// that waits never holds up work that computes:
//  - runBlocking: work that keeps a core busy (model loading, decoding,
//    encoding, the recorder's file work) on Qt's global pool, one thread per
//    core. Nothing there may wait on another process, but for the recorder's
//    own calls to the sound server: each is bounded at a few seconds and a
//    recording cannot go on without its answer anyway.
//  - runWaiting: work that mostly waits on another process (the keyring over
//    D-Bus, accessibility reads, the X clipboard, other D-Bus calls) on
//    waitingPool(). A keyring that does not answer holds such a call for about
//    25 s; on a 2-core machine two of them would otherwise take the whole
//    global pool, and a dictation's recording and transcription behind them.

// Threads of the waiting pool: the waits that can be under way at once. The
// keyring: a read per settings change and per pane refresh, a write per field
// edited, each held until the keyring answers; a clipboard snapshot or text
// read per paste; three selection reads per correction; the permission probes.
// Waits past this many queue behind the others; they only wait, so threads
// are cheap, and they leave the pool once idle.
inline constexpr int kWaitingThreads = 16;

QThreadPool& waitingPool();

namespace detail {
template <typename F>
auto runOn(QThreadPool& pool, F work) -> QCoro::Task<std::invoke_result_t<F>>
{
    using R = std::invoke_result_t<F>;
    QFuture<R> future = QtConcurrent::run(&pool, std::move(work));
    if constexpr (std::is_void_v<R>) {
        co_await future;
    } else {
        R result = co_await future;
        co_return result;
    }
}
}  // namespace detail

// Runs work that computes on the global pool and lets a coroutine on the main
// thread await its result.
template <typename F>
auto runBlocking(F work) -> QCoro::Task<std::invoke_result_t<F>>
{
    return detail::runOn(*QThreadPool::globalInstance(), std::move(work));
}

// Runs work that waits on another process on the waiting pool and lets a
// coroutine on the main thread await its result.
template <typename F>
auto runWaiting(F work) -> QCoro::Task<std::invoke_result_t<F>>
{
    return detail::runOn(waitingPool(), std::move(work));
}

// Awaits the next emission of `signal` by `sender`; the coroutine resumes
// from the event loop, never inside the emitting call. Use it instead of
// qCoro(sender, signal): that one's queued wake-up points into the awaiting
// coroutine's frame, so a second emission queued before the first is
// delivered later resumes a coroutine that has moved on (or is gone). Here a
// wake-up that arrives after the first finds a spent waiter and does nothing.
// A sender destroyed while it is awaited never wakes the coroutine.
//     while (busy) co_await nextEmission(this, &Queue::advanced);
template <typename Sender, typename Signal>
class NextEmission {
public:
    NextEmission(Sender* sender, Signal signal) : m_sender(sender), m_signal(signal) {}
    // Moved only before it is awaited (co_await keeps its own copy).
    NextEmission(NextEmission&& other) noexcept
        : m_sender(std::move(other.m_sender)), m_signal(other.m_signal), m_waiter(std::move(other.m_waiter))
    {}
    NextEmission(const NextEmission&) = delete;
    NextEmission& operator=(const NextEmission&) = delete;
    NextEmission& operator=(NextEmission&&) = delete;
    ~NextEmission()
    {
        if (m_waiter) QObject::disconnect(m_waiter->connection);
    }

    bool await_ready() const noexcept { return m_sender.isNull(); }
    void await_suspend(std::coroutine_handle<> coroutine)
    {
        m_waiter = std::make_shared<Waiter>();
        m_waiter->coroutine = coroutine;
        const std::weak_ptr<Waiter> weak = m_waiter;
        m_waiter->connection = QObject::connect(
            m_sender.data(), m_signal, m_sender.data(),
            [weak](auto&&...) {
                // Held while resuming: the coroutine may end and drop its own.
                const std::shared_ptr<Waiter> waiter = weak.lock();
                if (!waiter || waiter->woken) return;
                waiter->woken = true;
                QObject::disconnect(waiter->connection);
                waiter->coroutine.resume();
            },
            Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}

private:
    struct Waiter {
        std::coroutine_handle<> coroutine;
        QMetaObject::Connection connection;
        bool woken = false;
    };

    QPointer<Sender> m_sender;
    Signal m_signal;
    std::shared_ptr<Waiter> m_waiter;
};

template <typename Sender, typename Signal>
NextEmission<Sender, Signal> nextEmission(Sender* sender, Signal signal)
{
    return NextEmission<Sender, Signal>(sender, signal);
}

// Awaits `task` for at most `limit`: its result, or none when the time ran out
// first. A task that runs late goes on to its end; its result is dropped.
template <typename T>
QCoro::Task<std::optional<T>> awaitWithin(QCoro::Task<T> task, std::chrono::milliseconds limit)
{
    struct Race {
        QTimer timer;
        std::optional<T> result;
    };
    const auto race = std::make_shared<Race>();
    race->timer.setSingleShot(true);
    // Started at once; it fires the timer early when it ends in time.
    auto finish = [](QCoro::Task<T> running, std::weak_ptr<Race> weak) -> QCoro::Task<void> {
        T value = co_await running;
        if (const std::shared_ptr<Race> r = weak.lock()) {
            r->result = std::move(value);
            r->timer.start(0);
        }
    };
    finish(std::move(task), std::weak_ptr<Race>(race));
    if (!race->result) {
        race->timer.start(limit);
        co_await nextEmission(&race->timer, &QTimer::timeout);
    }
    co_return std::move(race->result);
}

// Suspends the calling coroutine for `delay` on the event loop.
inline QCoro::Task<void> sleepFor(std::chrono::milliseconds delay)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(delay);
    co_await timer;
}

}  // namespace quilo
