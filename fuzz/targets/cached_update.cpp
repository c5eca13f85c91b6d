// The update check's record kept in the preferences ("cachedUpdate").

#include "desktop/update/UpdateService.h"
#include "fuzz/FuzzTarget.h"

QUILO_FUZZ_TARGET(cached_update)
{
    using namespace quilo;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto record = CachedUpdate::decode(bytes);
    if (!record) return 0;
    // A record that was read is written back in a form that reads again.
    const auto again = CachedUpdate::decode(record->encode());
    QUILO_FUZZ_EXPECT(again.has_value());
    if (again) {
        QUILO_FUZZ_EXPECT(again->dismissedVersion == record->dismissedVersion);
        QUILO_FUZZ_EXPECT(again->data.has_value() == record->data.has_value());
    }
    return 0;
}
