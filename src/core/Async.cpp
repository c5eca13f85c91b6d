#include "core/Async.h"

namespace quilo {

namespace {

struct WaitingPool {
    WaitingPool()
    {
        pool.setObjectName(QStringLiteral("quilo-waiting"));
        pool.setMaxThreadCount(kWaitingThreads);
    }
    // Like the global pool, it waits for its work when the process ends.
    QThreadPool pool;
};

}  // namespace

QThreadPool& waitingPool()
{
    static WaitingPool waiting;
    return waiting.pool;
}

}  // namespace quilo
