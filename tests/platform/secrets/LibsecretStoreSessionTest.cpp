/*
 * Checks LibsecretStore end to end: values go in through the store and are read back both through
 * it and through the separate secret-tool program. The first test points the process at a bus that
 * does not exist and expects both a read and a write to fail as unavailable. The second needs a
 * working secret service and takes one account through two writes, a read and two removals.
 */
#include "platform/secrets/LibsecretStore.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <gtest/gtest.h>

using namespace quilo::platform;

namespace {
// Returns standard output only, so a tool that fails to start gives an empty string and the
// caller's comparison fails.
QString secretTool(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("secret-tool"), args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}
}  // namespace

// Runs first: libsecret keeps its bus connection once made in a process.
TEST(LibsecretStore, NoSecretServiceIsUnavailableNotNotFound)
{
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quilo-bus");
    LibsecretStore store;
    const auto read = store.read(QStringLiteral("ai.test.apiKey"));
    const auto written = store.write(QStringLiteral("ai.test.apiKey"), QStringLiteral("v"));
    // Put back before the assertions, because a failing ASSERT leaves the test at once and later
    // tests would inherit the dead address.
    qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, SecretError::Kind::unavailable);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind, SecretError::Kind::unavailable);
    EXPECT_FALSE(written.error().message.contains(QStringLiteral("v\n")));
}

TEST(LibsecretStore, WriteReadReplaceRemove)
{
    LibsecretStore store;
    const QString account = QStringLiteral("ai.test.apiKey");
    ASSERT_TRUE(store.write(account, QStringLiteral("first")).has_value());
    ASSERT_TRUE(store.write(account, QStringLiteral("second")).has_value());
    EXPECT_EQ(store.read(account).value_or(QString()), QStringLiteral("second"));
    // Outside tools find it under the documented attributes, once.
    EXPECT_EQ(secretTool({QStringLiteral("lookup"), QStringLiteral("service"),
                          QStringLiteral("com.quilo.desktop.credentials"), QStringLiteral("account"), account}),
              QStringLiteral("second"));
    // Every matching item is listed, so a count of 1 shows the second write replaced "first"
    // instead of adding an item.
    const QString listed =
        secretTool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("account"), account});
    EXPECT_EQ(listed.count(QStringLiteral("secret = ")), 1) << listed.toStdString();

    ASSERT_TRUE(store.remove(account).has_value());
    const auto missing = store.read(account);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, SecretError::Kind::notFound);
    EXPECT_TRUE(store.remove(account).has_value()) << "a missing item counts as deleted";
}
