#include "core/Async.h"
#include "core/Log.h"
#include "desktop/ai/AISettings.h"
#include "desktop/ai/CloudProviderPaneModel.h"
#include "desktop/ai/KeychainStore.h"
#include "desktop/text/Strings.h"
#include "platform/prefs/JsonFilePreferences.h"
#include "platform/secrets/LibsecretStore.h"
#include "support/OwnProcesses.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace quilo;
using quilo::test::secretServicePid;

namespace {

// The keyring's tools wait for its answer up to the bus's own time-out
// (25 s), which a keyring just let go on, working through what was sent to it
// meanwhile on a busy machine, may come close to: their end is waited for, the
// bound only ending one that hangs.
constexpr int kToolBound = 120'000;

QString secretToolLookup(const QString& account)
{
    QProcess p;
    p.start(QStringLiteral("secret-tool"),
            {QStringLiteral("lookup"), QStringLiteral("service"), QString::fromLatin1(KeychainStore::kService),
             QStringLiteral("account"), account});
    p.waitForFinished(kToolBound);
    return QString::fromUtf8(p.readAllStandardOutput());
}

int secretToolCount(const QString& account)
{
    QProcess p;
    p.start(QStringLiteral("secret-tool"),
            {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("account"), account});
    p.waitForFinished(kToolBound);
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
    std::expected<bool, platform::SecretError> unlock() override { return m_inner.unlock(); }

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

namespace {

// Runs the current test again in a child process with a keyring of its own: a
// private bus, data and runtime folders, and a gnome-keyring unlocked with a
// throw-away password. Its bus cannot start a password prompt (no display), so
// every unlock request is declined at once. True in the child, which then
// runs the test's body; the parent checks that the child passed.
//
// A keyring that did not start, or never took its name on the private bus, is
// the helper's failure, not the test's: the child says so and is started
// again. The child's own waits bound it (libsecret's time-outs, the keyring's
// answers on a busy machine); the parent's bound only ends a child that hangs,
// and then ends all it started, the keyring let go on if the test had stopped it.
bool inPrivateKeyring()
{
    constexpr const char* kChild = "QUILO_TEST_PRIVATE_KEYRING_CHILD";
    if (qEnvironmentVariableIsSet(kChild)) return true;
    constexpr int kKeyringDidNotStart = 75;
    constexpr int kStarts = 3;
    constexpr auto kHangBound = std::chrono::minutes(10);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    for (int attempt = 1; attempt <= kStarts; ++attempt) {
        QTemporaryDir folders;
        QDir(folders.path()).mkpath(QStringLiteral("data"));
        QDir(folders.path()).mkpath(QStringLiteral("run"));
        QFile::setPermissions(folders.path() + QStringLiteral("/run"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString keyringPidFile = folders.path() + QStringLiteral("/keyring.pid");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChild), QStringLiteral("1"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), folders.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folders.path() + QStringLiteral("/run"));
        env.insert(QStringLiteral("QUILO_TEST_DISPLAY"), env.value(QStringLiteral("DISPLAY")));
        env.insert(QStringLiteral("QUILO_TEST_KEYRING_PID_FILE"), keyringPidFile);
        env.remove(QStringLiteral("DISPLAY"));  // the bus starts no prompter that could show
        env.remove(QStringLiteral("GNOME_KEYRING_CONTROL"));
        // The keyring leaves the process that starts it once it is up; it
        // serves as soon as it owns its name on the bus, and its number is
        // the one the bus gives for that name.
        const QString script =
            QStringLiteral(
                "keyring=$(printf quilo-throwaway | gnome-keyring-daemon --unlock --components=secrets) || {\n"
                "  echo \"the private keyring did not start: gnome-keyring-daemon ended with status $?\"; exit %1; }\n"
                "eval \"$keyring\"\n"
                "export GNOME_KEYRING_CONTROL DISPLAY=\"$QUILO_TEST_DISPLAY\"\n"
                "owner() { dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \\\n"
                "  org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null \\\n"
                "  | sed -n 's/.*uint32 //p'; }\n"
                "start=$SECONDS\n"
                "until pid=$(owner) && [ -n \"$pid\" ]; do\n"
                "  if [ $((SECONDS - start)) -ge 120 ]; then\n"
                "    echo \"the private keyring did not take its name on the bus in $((SECONDS - start)) s\"; exit %1\n"
                "  fi\n"
                "  sleep 0.2\n"
                "done\n"
                "echo \"$pid\" >\"$QUILO_TEST_KEYRING_PID_FILE\"\n"
                "\"$@\"\n")
                .arg(kKeyringDidNotStart);
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // A group of its own, to be ended whole.
        child.setChildProcessModifier([] { ::setpgid(0, 0); });
        child.start(QStringLiteral("dbus-run-session"),
                    {QStringLiteral("--"), QStringLiteral("bash"), QStringLiteral("-c"), script, QStringLiteral("bash"),
                     QCoreApplication::applicationFilePath(),
                     QStringLiteral("--gtest_filter=%1.%2")
                         .arg(QLatin1String(info->test_suite_name()), QLatin1String(info->name())),
                     QStringLiteral("--gtest_color=no")});
        if (!child.waitForStarted(60'000)) {
            ADD_FAILURE() << "dbus-run-session could not be started: " << child.errorString().toStdString();
            return false;
        }
        const qint64 group = child.processId();
        QByteArray output;
        const bool finished = test::waitUntil(
            [&] {
                output += child.readAll();
                return child.state() == QProcess::NotRunning;
            },
            kHangBound);
        output += child.readAll();
        if (!finished) {
            const QString seen = test::describeProcessTree(group);
            ::kill(pid_t(-group), SIGKILL);
            child.waitForFinished(10'000);
            // Let go on, the keyring sees its bus gone and ends.
            QFile pidFile(keyringPidFile);
            if (pidFile.open(QIODevice::ReadOnly))
                if (const qint64 keyring = pidFile.readAll().trimmed().toLongLong(); keyring > 0)
                    ::kill(pid_t(keyring), SIGCONT);
            ADD_FAILURE() << "the rerun with a private keyring hangs: " << seen.toStdString() << "\n"
                          << output.toStdString();
            return false;
        }
        if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == kKeyringDidNotStart
            && attempt < kStarts) {
            std::fprintf(stderr, "start %d of %d: %s; starting it again\n", attempt, kStarts, output.constData());
            continue;
        }
        EXPECT_TRUE(test::rerunPassed(child, QString::fromUtf8(output))) << output.toStdString();
        return false;
    }
    return false;
}

QString dbusSend(const QString& method, const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("dbus-send"),
            QStringList{QStringLiteral("--session"), QStringLiteral("--print-reply"),
                        QStringLiteral("--dest=org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                        QStringLiteral("org.freedesktop.Secret.Service.") + method}
                + args);
    p.waitForFinished(kToolBound);
    return QString::fromUtf8(p.readAll());
}

// Watches the bus for the unlock requests sent to the Secret Service.
class UnlockRequests {
public:
    UnlockRequests()
    {
        m_monitor.setProcessChannelMode(QProcess::MergedChannels);
        m_monitor.start(QStringLiteral("dbus-monitor"),
                        {QStringLiteral("--session"),
                         QStringLiteral("type='method_call',interface='org.freedesktop.Secret.Service'")});
        m_monitor.waitForStarted();
        // Seen once the monitor is in place.
        EXPECT_TRUE(test::waitUntil([&] {
            dbusSend(QStringLiteral("ReadAlias"), {QStringLiteral("string:default")});
            return read().contains(QStringLiteral("member=ReadAlias"));
        }));
    }
    ~UnlockRequests()
    {
        m_monitor.kill();
        m_monitor.waitForFinished();
    }
    // Every request sent so far: a call made now comes after them on the bus.
    int count()
    {
        const int marks = read().count(QStringLiteral("member=ReadAlias"));
        dbusSend(QStringLiteral("ReadAlias"), {QStringLiteral("string:default")});
        EXPECT_TRUE(test::waitUntil([&] { return read().count(QStringLiteral("member=ReadAlias")) > marks; }));
        return m_seen.count(QStringLiteral("member=Unlock"));
    }

private:
    QString read()
    {
        m_monitor.waitForReadyRead(50);
        m_seen += QString::fromUtf8(m_monitor.readAll());
        return m_seen;
    }

    QProcess m_monitor;
    QString m_seen;
};

}  // namespace

// The login keyring is locked (as after an automatic login) and the user
// declines every unlock prompt: reading and typing a key ask nothing; opening
// the pane, finishing the key and testing ask once each.
TEST(KeychainStore, ALockedKeyringIsAskedToUnlockOncePerThingTheUserDoes)
{
    ASSERT_TRUE(test::inTestSession());
    if (!inPrivateKeyring()) return;
    test::ScopedXdgHome home;
    platform::JsonFilePreferences preferences(home.configHome() + QStringLiteral("/QuiloDesktop/preferences.json"));
    platform::LibsecretStore secrets;
    KeychainStore keychain(secrets);
    AISettings settings(preferences, keychain);
    AIEngine engine(settings);
    EngineTestState state;
    const QString account = QStringLiteral("ai.openAI.apiKey");
    ASSERT_TRUE(keychain.write(account, QStringLiteral("sk-before-lock")));

    dbusSend(QStringLiteral("Lock"), {QStringLiteral("array:objpath:/org/freedesktop/secrets/aliases/default")});
    ASSERT_EQ(secrets.read(account).error().kind, platform::SecretError::Kind::locked);
    UnlockRequests unlocks;
    EXPECT_EQ(secrets.read(account).error().kind, platform::SecretError::Kind::locked);
    EXPECT_EQ(secrets.write(account, QStringLiteral("x")).error().kind, platform::SecretError::Kind::locked);
    EXPECT_EQ(secrets.remove(account).error().kind, platform::SecretError::Kind::locked);
    EXPECT_EQ(unlocks.count(), 0) << "reading and writing ask nothing";

    CloudProviderPaneModel pane(settings, engine, state, LLMVendor::openAI);
    test::runTask(pane.open());
    EXPECT_EQ(unlocks.count(), 1) << "opening the pane asks once";

    const LLMField key = LLMVendor(LLMVendor::openAI).fields().first();
    QString typed;
    for (const QChar c : QStringLiteral("sk-abcdefghij")) pane.editField(key, typed += c);
    ASSERT_TRUE(test::waitUntil([&] { return !pane.hasWritesInFlight(); }));
    test::waitForBackgroundWork();
    EXPECT_EQ(unlocks.count(), 1) << "typing the key asks nothing";
    EXPECT_EQ(pane.keyringProblem(), uiText("ai_keyring_locked"));
    EXPECT_FALSE(pane.vendorLabel(LLMVendor::openAI).contains(QStringLiteral("\u2713")));

    pane.finishEditing(key);
    ASSERT_TRUE(test::waitUntil([&] { return unlocks.count() == 2; })) << "finishing the key asks once";
    test::waitForBackgroundWork();
    EXPECT_EQ(unlocks.count(), 2);
    EXPECT_EQ(pane.keyringProblem(), uiText("ai_keyring_locked"));

    pane.runTest();
    ASSERT_TRUE(test::waitUntil([&] { return !state.isTesting(); }));
    ASSERT_TRUE(state.testResult().has_value());
    EXPECT_EQ(*state.testResult(), ConnectionTest::providerError(uiText("ai_keyring_locked_test")));
    EXPECT_EQ(unlocks.count(), 3) << "testing asks once";
    EXPECT_FALSE(settings.vendor().has_value());
}

// The keyring is stopped (SIGSTOP) while a new key is typed, and the pane is
// closed before it runs again. libsecret gives up at its first unanswered
// call, so the keyring never got the write; once it runs again the settings
// write the key again: it ends up stored, and the engine is told. A pane
// opened while it is stopped says it does not answer. Slow by nature: the
// write waits for libsecret's time-out (25 s).
TEST(KeychainStore, AKeyTypedWhileTheKeyringIsStoppedIsStoredOnceItRunsAgain)
{
    ASSERT_TRUE(test::inTestSession());
    if (!inPrivateKeyring()) return;
    test::ScopedXdgHome home;
    platform::JsonFilePreferences preferences(home.configHome() + QStringLiteral("/QuiloDesktop/preferences.json"));
    platform::LibsecretStore secrets;
    KeychainStore keychain(secrets);
    AISettings settings(preferences, keychain);
    AIEngine engine(settings);
    EngineTestState state;
    const QString account = QStringLiteral("ai.openAI.apiKey");
    ASSERT_TRUE(keychain.write(account, QStringLiteral("sk-before-stop")));
    settings.setVendor(LLMVendor::openAI);
    const qint64 keyring = secretServicePid();
    ASSERT_GT(keyring, 0);
    // Whatever happens below, the keyring runs again.
    const std::shared_ptr<void> resumed(nullptr, [keyring](void*) { ::kill(pid_t(keyring), SIGCONT); });
    QSignalSpy changes(&settings, &AISettings::configurationChanged);

    ASSERT_EQ(::kill(pid_t(keyring), SIGSTOP), 0);
    const LLMField key = LLMVendor(LLMVendor::openAI).fields().first();
    {
        CloudProviderPaneModel pane(settings, engine, state, LLMVendor::openAI);
        pane.editField(key, QStringLiteral("sk-typed-while-stopped"));
        ASSERT_TRUE(test::waitUntil([&] { return !pane.hasWritesInFlight(); }, std::chrono::seconds(90)));
        EXPECT_EQ(pane.keyringProblem(), uiText("ai_keyring_no_answer"));
    }
    {
        CloudProviderPaneModel pane(settings, engine, state, LLMVendor::openAI);
        EXPECT_EQ(pane.keyringProblem(), uiText("ai_keyring_no_answer")) << "a pane opened meanwhile says so";
    }
    ASSERT_EQ(::kill(pid_t(keyring), SIGCONT), 0);

    EXPECT_TRUE(test::waitUntil([&] { return settings.unsavedSecrets().isEmpty(); }, std::chrono::seconds(90)));
    EXPECT_EQ(secretToolLookup(account), QStringLiteral("sk-typed-while-stopped"));
    EXPECT_GE(changes.count(), 2) << "the engine hears of the stored key";
    CloudProviderPaneModel pane(settings, engine, state, LLMVendor::openAI);
    EXPECT_EQ(pane.keyringProblem(), QString());
    test::runTask(pane.refreshLabels());
    EXPECT_TRUE(pane.vendorLabel(LLMVendor::openAI).contains(QStringLiteral("\u2713")));
}

// A key typed while the keyring is stopped, and the program quits before the
// keyring answers. While the write is under way the pane shows no tick for the
// key, and says the keyring does not answer long before libsecret gives up
// (25 s). The quit notes the key; the next start (new settings on the same
// preferences file) says the key typed last was not stored and shows no tick
// beside the earlier key the keyring still holds, until the key is typed again.
TEST(KeychainStore, AKeyTheKeyringHasNotStoredAtQuitIsToldAtTheNextStart)
{
    ASSERT_TRUE(test::inTestSession());
    if (!inPrivateKeyring()) return;
    test::ScopedXdgHome home;
    const QString preferencesPath = home.configHome() + QStringLiteral("/QuiloDesktop/preferences.json");
    platform::LibsecretStore secrets;
    KeychainStore keychain(secrets);
    const QString account = QStringLiteral("ai.openAI.apiKey");
    const QString tick = QStringLiteral("\u2713");
    const LLMField key = LLMVendor(LLMVendor::openAI).fields().first();
    ASSERT_TRUE(keychain.write(account, QStringLiteral("sk-before-stop")));
    const qint64 keyring = secretServicePid();
    ASSERT_GT(keyring, 0);
    const std::shared_ptr<void> resumed(nullptr, [keyring](void*) { ::kill(pid_t(keyring), SIGCONT); });
    const auto noteOnFile = [&] {
        QFile file(preferencesPath);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains("quilo.ai.unstoredSecrets");
    };

    {
        platform::JsonFilePreferences preferences(preferencesPath);
        AISettings settings(preferences, keychain);
        settings.setVendor(LLMVendor::openAI);
        AIEngine engine(settings);
        EngineTestState state;
        CloudProviderPaneModel pane(settings, engine, state, LLMVendor::openAI);
        test::runTask(pane.refreshLabels());
        ASSERT_TRUE(pane.vendorLabel(LLMVendor::openAI).contains(tick));

        ASSERT_EQ(::kill(pid_t(keyring), SIGSTOP), 0);
        pane.editField(key, QStringLiteral("sk-typed-while-stopped"));
        EXPECT_FALSE(pane.vendorLabel(LLMVendor::openAI).contains(tick)) << "no tick while the write is under way";
        EXPECT_TRUE(settings.hasSecretWritesInFlight());
        EXPECT_TRUE(test::waitUntil([&] { return pane.keyringProblem() == uiText("ai_keyring_no_answer"); },
                                    std::chrono::seconds(10)))
            << "said while the keyring keeps the write waiting";
        EXPECT_TRUE(settings.hasSecretWritesInFlight());
        EXPECT_FALSE(pane.vendorLabel(LLMVendor::openAI).contains(tick));
        EXPECT_FALSE(noteOnFile());
        settings.noteUnstoredAtQuit();  // what the program does as it quits
        EXPECT_TRUE(noteOnFile());
    }

    {
        // The next start, the keyring still stopped.
        platform::JsonFilePreferences preferences(preferencesPath);
        AISettings settings(preferences, keychain);
        EXPECT_EQ(settings.vendorsWithKeysLostAtQuit(), QStringList{QStringLiteral("OpenAI")});
        AIEngine engine(settings);
        EngineTestState state;
        CloudProviderPaneModel pane(settings, engine, state, LLMVendor::openAI);
        EXPECT_EQ(pane.keyringProblem(), uiText("ai_keyring_lost_at_quit"));
        EXPECT_FALSE(pane.vendorLabel(LLMVendor::openAI).contains(tick));
    }
    // The first run's calls end (a real quit would have ended them with the process).
    ASSERT_EQ(::kill(pid_t(keyring), SIGCONT), 0);
    ASSERT_TRUE(waitingPool().waitForDone(90'000));

    {
        // A start with the keyring running: whatever it holds is not the key typed last.
        platform::JsonFilePreferences preferences(preferencesPath);
        AISettings settings(preferences, keychain);
        AIEngine engine(settings);
        EngineTestState state;
        CloudProviderPaneModel pane(settings, engine, state, LLMVendor::openAI);
        test::runTask(pane.refreshLabels());
        EXPECT_FALSE(pane.vendorLabel(LLMVendor::openAI).contains(tick));
        EXPECT_EQ(pane.keyringProblem(), uiText("ai_keyring_lost_at_quit"));

        pane.editField(key, QStringLiteral("sk-typed-again"));
        ASSERT_TRUE(test::waitUntil([&] { return !pane.hasWritesInFlight(); }, std::chrono::seconds(30)));
        EXPECT_EQ(secretToolLookup(account), QStringLiteral("sk-typed-again"));
        EXPECT_EQ(pane.keyringProblem(), QString());
        EXPECT_TRUE(pane.vendorLabel(LLMVendor::openAI).contains(tick));
        EXPECT_TRUE(settings.vendorsWithKeysLostAtQuit().isEmpty());
        EXPECT_FALSE(noteOnFile()) << "the note goes with the key stored";
    }
    EXPECT_TRUE(keychain.write(account, std::nullopt));
}
