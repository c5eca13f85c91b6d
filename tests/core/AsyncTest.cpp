/*
 * Checks cancellation callbacks, blocking work moved to another thread, and coroutines that wait
 * for a signal. Tasks with a result are driven to their end by test::runTask, while the signal
 * test turns the event loop by hand, so that it can look at the state between an emission and the
 * wake-up it queued.
 */
#include "core/Async.h"
#include "core/Cancellation.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QThread>
#include <expected>
#include <gtest/gtest.h>

using namespace quilo;

TEST(Cancellation, CallbacksRunOnceAndLateOnesAtOnce)
{
    CancellationSource source;
    CancellationToken token = source.token();
    int fired = 0, removed = 0;
    token.onCancel([&] { ++fired; });
    const int id = token.onCancel([&] { ++removed; });
    token.removeCallback(id);
    EXPECT_FALSE(token.isCancelled());
    source.cancel();
    // A second cancel must not run the callbacks again: fired stays at 1.
    source.cancel();
    EXPECT_TRUE(token.isCancelled());
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(removed, 0);
    // The source is already cancelled, so the callback runs during registration and fired goes
    // from 1 to 2.
    token.onCancel([&] { ++fired; });
    EXPECT_EQ(fired, 2);
    EXPECT_FALSE(CancellationToken().isCancelled());
}

TEST(Async, RunBlockingRunsOffTheMainThreadAndReturns)
{
    QThread* const mainThread = QThread::currentThread();
    auto task = []() -> QCoro::Task<std::expected<int, Cancelled>> {
        CancellationSource source;
        // Cancelled before the work starts, so the work returns the error and the result has no
        // value.
        source.cancel();
        const CancellationToken token = source.token();
        auto work = [token]() -> std::expected<int, Cancelled> {
            if (token.isCancelled()) return std::unexpected(Cancelled{});
            return 1;
        };
        co_return co_await runBlocking(std::move(work));
    };
    EXPECT_FALSE(test::runTask(task()).has_value());

    QThread* worker = nullptr;
    const int value = test::runTask(runBlocking([&worker] {
        worker = QThread::currentThread();
        return 41 + 1;
    }));
    EXPECT_EQ(value, 42);
    EXPECT_NE(worker, mainThread);
}

TEST(Async, AWakeUpQueuedTwiceResumesTheWaiterOnce)
{
    // Two emissions before the event loop runs: the first wakes the waiter, which
    // moves on to wait on something else; the second must not wake it there.
    QObject sender, gate;
    int woken = 0;
    bool passedGate = false;
    auto waiter = [&]() -> QCoro::Task<void> {
        co_await nextEmission(&sender, &QObject::objectNameChanged);
        ++woken;
        co_await nextEmission(&gate, &QObject::objectNameChanged);
        passedGate = true;
    }();
    // QCoro tasks start at once, so the waiter already stands at its first wait. Each name differs
    // from the last because objectNameChanged is emitted only on a real change.
    sender.setObjectName(QStringLiteral("one"));
    sender.setObjectName(QStringLiteral("two"));
    EXPECT_EQ(woken, 0) << "never inside the emitting call";
    // Several turns give both queued wake-ups time to arrive while the gate is still untouched.
    for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
    EXPECT_EQ(woken, 1);
    EXPECT_FALSE(passedGate) << "the second wake-up went to the wrong wait";

    gate.setObjectName(QStringLiteral("open"));
    EXPECT_TRUE(test::waitUntil([&] { return passedGate; }));
    EXPECT_TRUE(waiter.isReady());
    // A wake-up after the waiter is done finds nothing to resume.
    sender.setObjectName(QStringLiteral("three"));
    gate.setObjectName(QStringLiteral("again"));
    for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
    EXPECT_EQ(woken, 1);
}
