/*
 * Builds the names under which a vendor's fields are kept and reads the task bar flag with its
 * default.
 */
#include "desktop/model/PreferenceKeys.h"

#include "platform/prefs/Preferences.h"

namespace quilo {

QString PreferenceKeys::aiField(const QString& vendorId, const QString& fieldId)
{
    return QLatin1String(aiFieldPrefix) + vendorId + QLatin1Char('.') + fieldId;
}

// Vendor v and field f give ai.v.f here, but quilo.ai.field.v.f in aiField().
QString PreferenceKeys::aiSecretAccount(const QString& vendorId, const QString& fieldId)
{
    return QStringLiteral("ai.") + vendorId + QLatin1Char('.') + fieldId;
}

bool showInDockPreference(const platform::Preferences& preferences)
{
    return preferences.boolValue(QLatin1String(PreferenceKeys::showInDock)).value_or(true);
}

}  // namespace quilo
