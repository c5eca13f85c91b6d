#include "core/FreeMemory.h"

#include <QCoreApplication>
#include <QPointer>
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
        QObject::connect(timer, &QTimer::timeout, timer, &releaseFreeMemory);
    }
    // Each request moves the release to a moment after itself.
    timer->start();
}

}  // namespace quilo
