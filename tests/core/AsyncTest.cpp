#include "core/Async.h"
#include "core/Cancellation.h"
#include "support/TestSupport.h"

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
    source.cancel();
    EXPECT_TRUE(token.isCancelled());
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(removed, 0);
    token.onCancel([&] { ++fired; });
    EXPECT_EQ(fired, 2);
    EXPECT_FALSE(CancellationToken().isCancelled());
}

TEST(Async, RunBlockingRunsOffTheMainThreadAndReturns)
{
    QThread* const mainThread = QThread::currentThread();
    auto task = []() -> QCoro::Task<std::expected<int, Cancelled>> {
        CancellationSource source;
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
