// The desktop's animation setting, read from a desktop portal that this test
// serves on the session's bus over a connection of its own.
#include "desktop/ui/panels/DesktopMotionSetting.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace quilo;
using namespace std::chrono_literals;

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");

// Answers the portal's Read call. The class info names the D-Bus interface under which the slot is
// exported, and QDBusContext lets the slot send an error in place of a value.
class FakePortalSettings : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    QVariant answer;  // invalid: the key is unknown
    int reads = 0;

public Q_SLOTS:
    QDBusVariant Read(const QString& group, const QString& key)
    {
        // Counted before the key is checked, so a read that ends in an error counts too; the
        // second test waits for exactly that.
        ++reads;
        if (group != QLatin1String("org.gnome.desktop.interface") || key != QLatin1String("enable-animations")
            || !answer.isValid()) {
            // Once an error reply has been sent, Qt ignores the slot's return value, so the empty
            // variant below never reaches the caller.
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("no such key"));
            return {};
        }
        return QDBusVariant(answer);
    }
};

class Portal {
public:
    // A named connection is separate from sessionBus(), so calls and signals really cross the bus.
    // The object is exported before the name is claimed: whoever sees the name appear can call
    // Read at once.
    Portal() : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-portal")))
    {
        m_bus.registerObject(kPath, &settings, QDBusConnection::ExportAllSlots);
        m_registered = m_bus.registerService(kService);
    }
    ~Portal()
    {
        m_bus.unregisterService(kService);
        m_bus.unregisterObject(kPath);
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
    }
    bool registered() const { return m_registered; }
    void announce(const QVariant& enabled)
    {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("SettingChanged"));
        // The value travels as a D-Bus variant, hence the QDBusVariant inside the QVariant; a bare
        // bool would change the signal's signature from ssv to ssb.
        signal << QStringLiteral("org.gnome.desktop.interface") << QStringLiteral("enable-animations")
               << QVariant::fromValue(QDBusVariant(enabled));
        m_bus.send(signal);
    }
    FakePortalSettings settings;

private:
    QDBusConnection m_bus;
    bool m_registered = false;
};

}  // namespace

TEST(DesktopMotionSetting, FollowsTheDesktopsAnimationSwitch)
{
    ASSERT_TRUE(test::inTestSession()) << "run under scripts/with-test-session";
    Portal portal;
    ASSERT_TRUE(portal.registered());
    portal.settings.answer = false;
    DesktopMotionSetting setting(QDBusConnection::sessionBus());
    EXPECT_TRUE(test::waitUntil([&] { return setting.reduceMotion(); }, 5s)) << "animations off: less motion";

    // The spy starts after the first answer has taken effect, so that initial change is not in its
    // count.
    QSignalSpy changes(&setting, &DesktopMotionSetting::reduceMotionChanged);
    portal.announce(true);
    EXPECT_TRUE(test::waitUntil([&] { return !setting.reduceMotion(); }, 5s));
    // Neither the repeated true nor the string may alter the setting. Signals from one connection
    // arrive in order, so once the final false has taken effect both have been handled, and the
    // count is 2: one for true, one for false.
    portal.announce(true);
    portal.announce(QStringLiteral("not a switch"));
    portal.announce(false);
    EXPECT_TRUE(test::waitUntil([&] { return setting.reduceMotion(); }, 5s));
    EXPECT_EQ(changes.size(), 2) << "only real changes are announced";
}

TEST(DesktopMotionSetting, ReadsOlderPortalsAndRunsAnimationsWithoutAnAnswer)
{
    ASSERT_TRUE(test::inTestSession());
    {
        Portal portal;
        ASSERT_TRUE(portal.registered());
        // Older portals wrap the value in a second variant.
        portal.settings.answer = QVariant::fromValue(QDBusVariant(false));
        DesktopMotionSetting setting(QDBusConnection::sessionBus());
        EXPECT_TRUE(test::waitUntil([&] { return setting.reduceMotion(); }, 5s));
    }
    {
        Portal portal;  // knows nothing of GNOME's switch
        ASSERT_TRUE(portal.registered());
        DesktopMotionSetting setting(QDBusConnection::sessionBus());
        ASSERT_TRUE(test::waitUntil([&] { return portal.settings.reads > 0; }, 5s));
        // The read has arrived, but its error reply may still be under way; a condition that never
        // holds simply waits out the 200 ms.
        test::waitUntil([] { return false; }, 200ms);
        EXPECT_FALSE(setting.reduceMotion());
    }
    // No portal on the bus at all.
    DesktopMotionSetting setting(QDBusConnection::sessionBus());
    test::waitUntil([] { return false; }, 300ms);
    EXPECT_FALSE(setting.reduceMotion());
}

#include "DesktopMotionSettingSessionTest.moc"
