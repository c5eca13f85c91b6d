#pragma once

#include "desktop/model/AppSettings.h"

#include <span>
#include <variant>

namespace quilo {

// One stored setting: its column, its SQL type with constraint and default,
// the member that holds it, and the schema version that added the column.
// A column added after the first version needs a default in its declaration:
// the step to its version adds it to stored rows with that value.
struct SettingsField {
    using Member =
        std::variant<QString AppSettings::*, QStringList AppSettings::*, qint64 AppSettings::*, bool AppSettings::*>;
    const char* column;
    const char* declaration;
    Member member;
    int sinceVersion;
};

// Every stored setting, in store order: the one table the schema, the
// binding and the decoding of the settings record follow.
std::span<const SettingsField> appSettingsFields();

// The schema versions the store can be brought to, one step at a time: the
// steps are known up to kLatestSchemaStep. A new stored column raises it and
// kStoreSchemaVersion.
inline constexpr int kLatestSchemaStep = 2;
static_assert(kStoreSchemaVersion <= kLatestSchemaStep);

}  // namespace quilo
