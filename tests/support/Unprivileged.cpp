#include "support/Unprivileged.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace quilo::test {

namespace {
constexpr uid_t kNobody = 65534;
constexpr const char* kChildMarker = "QUILO_UNPRIVILEGED_CHILD";
}  // namespace

SharedTempDir::SharedTempDir()
{
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/quilo-unprivileged-XXXXXX"));
    dir.setAutoRemove(false);
    m_path = dir.path();
    if (geteuid() == 0 && ::chown(m_path.toLocal8Bit().constData(), kNobody, kNobody) != 0) m_path.clear();
}

SharedTempDir::~SharedTempDir()
{
    if (!m_path.isEmpty()) QDir(m_path).removeRecursively();
}

std::optional<QString> rerunUnprivileged()
{
    if (geteuid() != 0) return std::nullopt;
    if (qEnvironmentVariableIsSet(kChildMarker)) {
        ADD_FAILURE() << "the child still runs as root";
        return QString();
    }
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter = QString::fromLatin1(info->test_suite_name()) + QLatin1Char('.') + QString::fromLatin1(info->name());

    SharedTempDir home;
    if (home.path().isEmpty()) return QStringLiteral("cannot prepare a home for the unprivileged user");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildMarker), QStringLiteral("1"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home.path() + QStringLiteral("/state"));
    env.insert(QStringLiteral("TMPDIR"), home.path());
    // The session's runtime folder and bus belong to root.
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));

    QProcess child;
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(home.path());
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=%1").arg(kNobody), QStringLiteral("--regid=%1").arg(kNobody),
                                            QStringLiteral("--clear-groups"), QStringLiteral("--"),
                                            QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_filter=") + filter});
    if (!child.waitForFinished(120'000)) {
        child.kill();
        child.waitForFinished();
        return QStringLiteral("the unprivileged run did not finish: ") + QString::fromLocal8Bit(child.readAll());
    }
    const QString output = QString::fromLocal8Bit(child.readAll());
    // A filter that matched nothing passes too: insist on the case having run.
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 ||
        !output.contains(QStringLiteral("[  PASSED  ] 1 test")))
        return output.isEmpty() ? QStringLiteral("the unprivileged run failed") : output;
    return QString();
}

}  // namespace quilo::test
