// The test session (scripts/with-test-session) gives every session test an X
// server with RECORD and XTEST, a PulseAudio server with a default sink and a
// feedable default source, and an unlocked Secret Service.
#include "support/TestSupport.h"

#include <QProcess>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>

namespace {

QString pactl(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    if (!p.waitForFinished(10000) || p.exitCode() != 0) return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

const SecretSchema* smokeSchema()
{
    static const SecretSchema schema = {
        .name = "com.quilo.desktop.session-smoke",
        .flags = SECRET_SCHEMA_NONE,
        .attributes = {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    };
    return &schema;
}

}  // namespace

TEST(TestSession, XServerHasRecordAndXTest)
{
    ASSERT_TRUE(quilo::test::inTestSession()) << "run under scripts/with-test-session";
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    int major = 0, minor = 0, event = 0, error = 0;
    EXPECT_TRUE(XRecordQueryVersion(display, &major, &minor));
    EXPECT_TRUE(XTestQueryExtension(display, &event, &error, &major, &minor));
    XCloseDisplay(display);
}

TEST(TestSession, PulseAudioHasDefaultSinkAndSource)
{
    const QString sink = pactl({QStringLiteral("get-default-sink")});
    const QString source = pactl({QStringLiteral("get-default-source")});
    EXPECT_FALSE(sink.isEmpty());
    EXPECT_FALSE(source.isEmpty());
    // The default source is a real source, not a sink's monitor, and it can be fed.
    EXPECT_FALSE(source.endsWith(QStringLiteral(".monitor"))) << source.toStdString();
    EXPECT_FALSE(qEnvironmentVariable("QUILO_TEST_MIC_SINK").isEmpty());
}

TEST(TestSession, SecretServiceRoundTrip)
{
    GError* error = nullptr;
    ASSERT_TRUE(secret_password_store_sync(smokeSchema(), SECRET_COLLECTION_DEFAULT, "smoke", "s3cret", nullptr, &error,
                                           "account", "smoke", nullptr))
        << (error ? error->message : "");
    gchar* value = secret_password_lookup_sync(smokeSchema(), nullptr, &error, "account", "smoke", nullptr);
    ASSERT_NE(value, nullptr) << (error ? error->message : "");
    EXPECT_STREQ(value, "s3cret");
    secret_password_free(value);
    EXPECT_TRUE(secret_password_clear_sync(smokeSchema(), nullptr, &error, "account", "smoke", nullptr));
}
