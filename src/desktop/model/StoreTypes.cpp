/*
 * Gives the store's shared types their names for models, their text form of ids and their clock,
 * which reads UTC.
 */
#include "desktop/model/StoreTypes.h"

namespace quilo {

const char* modelName(ModelKind kind)
{
    switch (kind) {
    case ModelKind::recording: return "Recording";
    case ModelKind::note: return "Note";
    case ModelKind::rule: return "Rule";
    case ModelKind::correction: return "Correction";
    case ModelKind::snippet: return "Snippet";
    case ModelKind::appSettings: return "AppSettings";
    }
    // Reached only by a value outside the enum; callers still get a valid string.
    return "";
}

QString encodeUuid(const QUuid& uuid) { return uuid.toString(QUuid::WithoutBraces); }

QDateTime currentStoreTime() { return QDateTime::currentDateTimeUtc(); }

}  // namespace quilo
