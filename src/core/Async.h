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

// Runs blocking work (model loading, decoding, file conversion) on the global
// thread pool and lets a coroutine on the main thread await its result.
template <typename F>
auto runBlocking(F&& work) -> QCoro::Task<std::invoke_result_t<std::decay_t<F>>>
{
    using R = std::invoke_result_t<std::decay_t<F>>;
    QFuture<R> future = QtConcurrent::run(QThreadPool::globalInstance(), std::forward<F>(work));
    if constexpr (std::is_void_v<R>) {
        co_await future;
    } else {
        co_return co_await future;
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
