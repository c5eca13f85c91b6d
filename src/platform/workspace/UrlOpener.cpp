/*
 * Opens URLs through the desktop's default handler; shared() gives the opener last passed to
 * setShared, or the factory's one while that is null.
 */
#include "platform/workspace/UrlOpener.h"

#include "platform/PlatformFactory.h"

#include <QDesktopServices>

namespace quilo::platform {

namespace {
UrlOpener* g_shared = nullptr;
}

UrlOpener& UrlOpener::shared()
{
    if (g_shared) return *g_shared;
    return PlatformFactory::urlOpener();
}

void UrlOpener::setShared(UrlOpener* opener) { g_shared = opener; }

bool DesktopUrlOpener::open(const QUrl& url) { return QDesktopServices::openUrl(url); }

}  // namespace quilo::platform
