#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>

namespace quilo {

// Whether the desktop asks for less motion: GNOME's "enable-animations"
// turned off, as the desktop portal reports it. Where no portal answers,
// animations run. Follows the setting as it changes. Main thread.
class DesktopMotionSetting : public QObject {
    Q_OBJECT
public:
    static DesktopMotionSetting& shared();

    explicit DesktopMotionSetting(QDBusConnection bus, QObject* parent = nullptr);

    bool reduceMotion() const { return m_reduceMotion; }

Q_SIGNALS:
    void reduceMotionChanged(bool reduce);

private Q_SLOTS:
    void settingChanged(const QDBusMessage& message);

private:
    void apply(const QVariant& animationsEnabled);

    QDBusConnection m_bus;
    bool m_reduceMotion = false;
};

}  // namespace quilo
