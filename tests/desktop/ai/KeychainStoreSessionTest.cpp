#include "core/Log.h"
#include "desktop/ai/AISettings.h"
#include "desktop/ai/KeychainStore.h"
#include "platform/prefs/JsonFilePreferences.h"
#include "platform/secrets/LibsecretStore.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

using namespace quilo;

namespace {

QString secretToolLookup(const QString& account)
{
    QProcess p;
    p.start(QStringLiteral("secret-tool"),
            {QStringLiteral("lookup"), QStringLiteral("service"), QString::fromLatin1(KeychainStore::kService),
             QStringLiteral("account"), account});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

int secretToolCount(const QString& account)
{
    QProcess p;
    p.start(QStringLiteral("secret-tool"),
            {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("account"), account});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).count(QStringLiteral("secret = "));
}

// Every file under these folders that holds `needle` in clear.
QStringList filesContaining(const QStringList& roots, const QByteArray& needle)
{
    QStringList found;
    for (const QString& root : roots) {
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle)) found << file.fileName();
        }
    }
    return found;
}

QStringList sessionFolders()
{
    QStringList roots;
    for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        if (!qEnvironmentVariableIsEmpty(var)) roots << qEnvironmentVariable(var);
    return roots;
}

// The session's keyring, with each write held back for a while first: the
// longer the earlier the edit, as a busy keyring or thread pool may do.
class LaggingWrites final : public platform::SecretStore {
public:
    explicit LaggingWrites(platform::SecretStore& inner) : m_inner(inner) {}
    std::expected<QString, platform::SecretError> read(const QString& account) override
    {
        return m_inner.read(account);
    }
    std::expected<void, platform::SecretError> write(const QString& account, const QString& value) override
    {
        // "sk-x" waits 400 ms, "sk-xy" 300 ms, "sk-xyz" 200 ms.
        QThread::msleep(std::max<qsizetype>(0, 100 * (8 - value.size())));
        return m_inner.write(account, value);
    }
    std::expected<void, platform::SecretError> remove(const QString& account) override
    {
        return m_inner.remove(account);
    }

private:
    platform::SecretStore& m_inner;
};

}  // namespace

TEST(KeychainStore, KeystrokePacedEditsEndWithTheLastValue)
{
    ASSERT_TRUE(test::inTestSession());
    test::ScopedXdgHome home;
    platform::JsonFilePreferences preferences(home.configHome() + QStringLiteral("/QuiloDesktop/preferences.json"));
    platform::LibsecretStore secrets;
    LaggingWrites lagging(secrets);
    KeychainStore keychain(lagging);
    AISettings settings(preferences, keychain);
    const LLMField apiKey = LLMVendor(LLMVendor::openAI).fields().first();

    // Each edit starts its write at once; none waits for the one before.
    std::vector<QCoro::Task<bool>> edits;
    for (const char* typed : {"sk-x", "sk-xy", "sk-xyz"})
        edits.push_back(settings.setField(QString::fromLatin1(typed), apiKey, LLMVendor::openAI));
    for (auto& edit : edits) EXPECT_TRUE(test::runTask(std::move(edit)));

    EXPECT_EQ(secretToolLookup(QStringLiteral("ai.openAI.apiKey")), QStringLiteral("sk-xyz"));
    EXPECT_EQ(test::runTask(settings.fieldValues(LLMVendor::openAI)).value(QStringLiteral("apiKey")),
              QStringLiteral("sk-xyz"));
    EXPECT_TRUE(keychain.write(QStringLiteral("ai.openAI.apiKey"), std::nullopt));
}

TEST(KeychainStore, KeepsTrimmedSecretsInTheSecretServiceOnly)
{
    ASSERT_TRUE(test::inTestSession());
    platform::LibsecretStore secrets;
    KeychainStore keychain(secrets);
    const QString account = QStringLiteral("ai.openAI.apiKey");
    ASSERT_TRUE(keychain.write(account, QStringLiteral("  sk-session-7f3a9\n")));
    EXPECT_EQ(keychain.read(account), QStringLiteral("sk-session-7f3a9"));
    EXPECT_EQ(secretToolLookup(account), QStringLiteral("sk-session-7f3a9"));
    EXPECT_TRUE(filesContaining(sessionFolders(), "sk-session-7f3a9").isEmpty())
        << filesContaining(sessionFolders(), "sk-session-7f3a9").join(' ').toStdString();

    ASSERT_TRUE(keychain.write(account, QStringLiteral("sk-replaced")));
    EXPECT_EQ(secretToolCount(account), 1);
    EXPECT_EQ(test::runTask(keychain.readAsync(account)), QStringLiteral("sk-replaced"));

    // Blank deletes, also when nothing is there any more.
    EXPECT_TRUE(keychain.write(account, QStringLiteral(" \t\n")));
    EXPECT_FALSE(keychain.read(account).has_value());
    EXPECT_TRUE(test::runTask(keychain.writeAsync(account, std::nullopt)));
    EXPECT_FALSE(keychain.read(QStringLiteral("ai.never.written")).has_value());
}

TEST(KeychainStore, VendorSettingsPutSecretsInTheKeyringAndPlainFieldsInThePreferencesFile)
{
    ASSERT_TRUE(test::inTestSession());
    test::ScopedXdgHome home;
    const QString path = home.configHome() + QStringLiteral("/QuiloDesktop/preferences.json");
    platform::JsonFilePreferences preferences(path);
    platform::LibsecretStore secrets;
    KeychainStore keychain(secrets);
    AISettings settings(preferences, keychain);
    const LLMVendor bedrock = LLMVendor::bedrock;
    const auto field = [&](const char* id) {
        for (const LLMField& f : bedrock.fields())
            if (f.id == QLatin1String(id)) return f;
        return LLMField{};
    };
    EXPECT_TRUE(test::runTask(settings.setField(QStringLiteral(" us-west-2 "), field("region"), bedrock)));
    EXPECT_TRUE(test::runTask(settings.setField(QStringLiteral("AKIDSESSION"), field("accessKeyID"), bedrock)));
    EXPECT_TRUE(
        test::runTask(settings.setField(QStringLiteral(" wJalr-session-secret "), field("secretAccessKey"), bedrock)));
    settings.setVendor(bedrock);

    EXPECT_EQ(secretToolLookup(QStringLiteral("ai.bedrock.secretAccessKey")), QStringLiteral("wJalr-session-secret"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    EXPECT_TRUE(stored.contains("quilo.ai.field.bedrock.region"));
    EXPECT_TRUE(stored.contains("us-west-2"));
    EXPECT_TRUE(stored.contains("\"bedrock\""));
    EXPECT_FALSE(stored.contains("wJalr-session-secret"));
    EXPECT_TRUE(filesContaining(sessionFolders() << home.root(), "wJalr-session-secret").isEmpty());

    const auto values = test::runTask(settings.fieldValues(bedrock));
    EXPECT_EQ(values.value(QStringLiteral("secretAccessKey")), QStringLiteral("wJalr-session-secret"));
    EXPECT_EQ(values.value(QStringLiteral("region")), QStringLiteral("us-west-2"));
    EXPECT_TRUE(test::runTask(settings.setField(QString(), field("secretAccessKey"), bedrock)));
    EXPECT_TRUE(secretToolLookup(QStringLiteral("ai.bedrock.secretAccessKey")).isEmpty());
}

// Its own process (each test is): libsecret keeps the first bus it reaches.
TEST(KeychainStore, NoKeyringIsAReportedFailureAndNothingIsStoredElsewhere)
{
    // The process keeps its first session-bus connection for good, so once any
    // other test has used the keyring, pointing the bus address elsewhere here
    // changes nothing. The case runs in a process of its own that never had a
    // bus, whatever ran before it.
    constexpr const char* kChild = "QUILO_TEST_NO_KEYRING_CHILD";
    if (!qEnvironmentVariableIsSet(kChild)) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChild), QStringLiteral("1"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/quilo-bus"));
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=%1.%2")
                         .arg(QLatin1String(info->test_suite_name()), QLatin1String(info->name())),
                     QStringLiteral("--gtest_color=no")});
        ASSERT_TRUE(child.waitForFinished(120'000));
        const QString output = QString::fromUtf8(child.readAll());
        EXPECT_TRUE(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0
                    && output.contains(QStringLiteral("[  PASSED  ] 1 test.")))
            << output.toStdString();
        return;
    }
    test::ScopedXdgHome home;
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quilo-bus");
    platform::LibsecretStore store;
    KeychainStore keychain(store);
    platform::JsonFilePreferences preferences(home.configHome() + QStringLiteral("/QuiloDesktop/preferences.json"));
    AISettings settings(preferences, keychain);
    LogCapture logs;
    const LLMField apiKey = LLMVendor(LLMVendor::anthropic).fields().first();
    const bool stored =
        test::runTask(settings.setField(QStringLiteral("sk-ant-nowhere"), apiKey, LLMVendor::anthropic));
    const auto read = keychain.read(QStringLiteral("ai.anthropic.apiKey"));
    qputenv("DBUS_SESSION_BUS_ADDRESS", saved);

    EXPECT_FALSE(stored);
    EXPECT_FALSE(read.has_value());
    EXPECT_TRUE(filesContaining({home.root()}, "sk-ant-nowhere").isEmpty());
    int errors = 0;
    for (const LogRecord& r : logs.records()) {
        EXPECT_FALSE(r.message.contains(QStringLiteral("sk-ant-nowhere")));
        errors += r.level == LogLevel::error;
    }
    EXPECT_GE(errors, 2) << "the keyring failure and the refused field are both logged";
}
