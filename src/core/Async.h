#pragma once

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QFuture>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <chrono>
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

// Suspends the calling coroutine for `delay` on the event loop.
inline QCoro::Task<void> sleepFor(std::chrono::milliseconds delay)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(delay);
    co_await timer;
}

}  // namespace quilo
