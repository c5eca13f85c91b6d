// The preferences file, and every stored value as the typed readers see it.

#include "fuzz/FuzzTarget.h"
#include "platform/prefs/JsonFilePreferences.h"

#include <QJsonValue>

QUILO_FUZZ_TARGET(preferences)
{
    using namespace quilo::platform;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QString reason;
    const auto object = JsonFilePreferences::parse(bytes, &reason);
    if (!object) {
        // A refused file passes only if the parser also gave a reason.
        QUILO_FUZZ_EXPECT(!reason.isEmpty());
        return 0;
    }
    for (auto it = object->begin(); it != object->end(); ++it) {
        const QVariant value = JsonFilePreferences::decodeValue(it.value());
        switch (value.typeId()) {
        // An invalid QVariant reports UnknownType, so a value that decodes to nothing passes.
        case QMetaType::UnknownType:
        case QMetaType::Bool:
        case QMetaType::QString:
        case QMetaType::LongLong:
        case QMetaType::Double:
        case QMetaType::QByteArray:
        case QMetaType::QStringList: break;
        // A string literal is never null, so its negation is false and this branch always reports,
        // with the text as the condition. A QVariant holding a plain int would land here too, as
        // LongLong is the integer type accepted.
        default: QUILO_FUZZ_EXPECT(!"a stored value of a type the readers do not know");
        }
    }
    return 0;
}
