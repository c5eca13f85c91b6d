/*
 * Keeps a reduce-motion flag in step with GNOME's animation setting, read over D-Bus from the
 * desktop portal. The constructor subscribes to changes and then asks for the current value
 * without blocking; both answers end in apply, which emits the signal only when the flag really
 * changes. Until a usable value arrives the flag stays false.
 */
#include "desktop/ui/panels/DesktopMotionSetting.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace quilo {

namespace {
const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGroup = QStringLiteral("org.gnome.desktop.interface");
const QString kKey = QStringLiteral("enable-animations");
constexpr int kReadTimeoutMs = 2000;

// Older portals wrap the value in a second variant.
QVariant unwrap(QVariant value)
{
    while (value.canConvert<QDBusVariant>() && value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}
}  // namespace

DesktopMotionSetting& DesktopMotionSetting::shared()
{
    // Created on first use and not deleted, so it stays valid until the process ends.
    static auto* setting = new DesktopMotionSetting(QDBusConnection::sessionBus());
    return *setting;
}

DesktopMotionSetting::DesktopMotionSetting(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(std::move(bus))
{
    if (!m_bus.isConnected()) return;
    // Subscribed before the read is sent, so a change made in between is not missed.
    m_bus.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), this,
                  SLOT(settingChanged(QDBusMessage)));
    QDBusMessage read =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("Read"));
    read << kGroup << kKey;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(read, kReadTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        // No portal, or one without the GNOME setting: animations run.
        if (reply.isError()) return;
        apply(reply.value().variant());
    });
}

void DesktopMotionSetting::settingChanged(const QDBusMessage& message)
{
    const QVariantList args = message.arguments();
    // The signal reports other settings too; its arguments are group, key and value.
    if (args.size() != 3 || args[0].toString() != kGroup || args[1].toString() != kKey) return;
    apply(args[2]);
}

void DesktopMotionSetting::apply(const QVariant& animationsEnabled)
{
    const QVariant value = unwrap(animationsEnabled);
    // A value that is not a bool leaves the flag as it was.
    if (value.metaType() != QMetaType::fromType<bool>()) return;
    // The setting says animations are on, the flag the opposite: false becomes true.
    const bool reduce = !value.toBool();
    if (reduce == m_reduceMotion) return;
    m_reduceMotion = reduce;
    Q_EMIT reduceMotionChanged(reduce);
}

}  // namespace quilo
