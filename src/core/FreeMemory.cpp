#include "core/FreeMemory.h"

#include <QCoreApplication>
#include <QTimer>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quilo {

namespace {
constexpr int kSettleMs = 1000;
}  // namespace

void releaseFreeMemory()
{
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

void releaseFreeMemorySoon()
{
    if (!QCoreApplication::instance()) {
        releaseFreeMemory();
        return;
    }
    static QTimer* timer = [] {
        auto* created = new QTimer(QCoreApplication::instance());
        created->setSingleShot(true);
        created->setInterval(kSettleMs);
        QObject::connect(created, &QTimer::timeout, created, &releaseFreeMemory);
        return created;
    }();
    // Each request moves the release to a moment after itself.
    timer->start();
}

}  // namespace quilo
