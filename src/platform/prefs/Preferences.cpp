/*
 * Narrows the untyped value() that a subclass supplies to typed optionals, and hands out the
 * shared instance. The typed readers look at the stored type before converting, because QVariant's
 * own conversions would turn the text "1" into a number as well.
 */
#include "platform/prefs/Preferences.h"

#include "platform/PlatformFactory.h"

#include <QMetaType>

namespace quilo::platform {

namespace {
Preferences* gShared = nullptr;
}

std::optional<bool> Preferences::boolValue(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::Bool) return std::nullopt;
    return v.toBool();
}

std::optional<QString> Preferences::stringValue(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QString) return std::nullopt;
    return v.toString();
}

std::optional<qint64> Preferences::intValue(const QString& key) const
{
    const QVariant v = value(key);
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: return v.toLongLong();
    default: return std::nullopt;
    }
}

std::optional<double> Preferences::doubleValue(const QString& key) const
{
    const QVariant v = value(key);
    // Whole numbers count too, so a stored 3 reads as 3.0. intValue() does not do the reverse: a
    // stored 3.0 gives none there.
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong: return v.toDouble();
    default: return std::nullopt;
    }
}

std::optional<QByteArray> Preferences::dataValue(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QByteArray) return std::nullopt;
    return v.toByteArray();
}

std::optional<QStringList> Preferences::stringListValue(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QStringList) return std::nullopt;
    return v.toStringList();
}

Preferences& Preferences::shared()
{
    if (gShared) return *gShared;
    return PlatformFactory::preferences();
}

// Null brings back the factory's instance. The pointer is only borrowed, so the object must
// outlive its time as the shared one.
void Preferences::setShared(Preferences* preferences) { gShared = preferences; }

}  // namespace quilo::platform
