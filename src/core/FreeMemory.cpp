#include "core/FreeMemory.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <memory>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quilo {

namespace {
constexpr int kSettleMs = 1000;
// A free top above this goes back; setting it also keeps the size above
// which a block is mapped on its own at the library's default (128 KiB).
constexpr int kTrimThresholdBytes = 1024 * 1024;
}  // namespace

void returnFreedMemoryPromptly()
{
#if defined(__GLIBC__)
    ::mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
#endif
}

void releaseFreeMemory()
{
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

void releaseFreeMemorySoon()
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) {
        releaseFreeMemory();
        return;
    }
    static QPointer<QTimer> timer;
    if (!timer) {
        timer = new QTimer(application);
        timer->setSingleShot(true);
        timer->setInterval(kSettleMs);
        // The walk over the heap takes tens of milliseconds after a year of
        // dictations: a thread of its own takes it, not the one that paints.
        auto* pool = new QThreadPool(application);
        pool->setMaxThreadCount(1);
        pool->setObjectName(QStringLiteral("FreeMemory"));
        auto queued = std::make_shared<std::atomic<bool>>(false);
        QObject::connect(timer, &QTimer::timeout, pool, [pool, queued] {
            if (queued->exchange(true)) return;  // one release waiting is enough
            pool->start([queued] {
                queued->store(false);
                releaseFreeMemory();
            });
        });
    }
    // Each request moves the release to a moment after itself.
    timer->start();
}

}  // namespace quilo
