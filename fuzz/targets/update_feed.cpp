// The update feed's document, and the download address taken from it.

#include "desktop/update/UpdateService.h"
#include "fuzz/FuzzTarget.h"

QUILO_FUZZ_TARGET(update_feed)
{
    using namespace quilo;
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    QString reason;
    const auto info = VersionInfo::fromFeed(body, &reason);
    if (!info) {
        QUILO_FUZZ_EXPECT(!reason.isEmpty());
        return 0;
    }
    if (const auto url = UpdateService::validatedDownloadUrl(info->downloadURL))
        QUILO_FUZZ_EXPECT(url->scheme() == QLatin1String("https"));
    // What the check keeps for a day reads back as the same version.
    CachedUpdate record;
    record.data = *info;
    record.lastCheckTime = QDateTime::currentDateTimeUtc();
    const auto cached = CachedUpdate::decode(record.encode());
    QUILO_FUZZ_EXPECT(cached && cached->data && cached->data->versionNumber == info->versionNumber);
    return 0;
}
