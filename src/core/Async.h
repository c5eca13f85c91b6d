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

// Runs blocking work (model loading, decoding, file conversion) on the global
// thread pool and lets a coroutine on the main thread await its result.
template <typename F>
auto runBlocking(F work) -> QCoro::Task<std::invoke_result_t<F>>
{
    using R = std::invoke_result_t<F>;
    QFuture<R> future = QtConcurrent::run(QThreadPool::globalInstance(), std::move(work));
    if constexpr (std::is_void_v<R>) {
        co_await future;
    } else {
        R result = co_await future;
        co_return result;
    }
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
