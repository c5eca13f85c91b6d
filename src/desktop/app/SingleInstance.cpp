/*
 * Lets one running copy per folder own a lock file and makes later launches hand over to it.
 * claim() tries the lock first: the winner listens on a local socket in the same folder, while a
 * loser connects to that socket and sends a show request. The winner turns each matching request
 * into activationRequested, delivered through the event loop. The lock alone decides the role; the
 * socket only carries the request.
 */
#include "desktop/app/SingleInstance.h"

#include "core/Log.h"
#include "core/Paths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

namespace quilo {

namespace {
const Logger& appLog() { return log(LogCategory::app); }

// A launch that finds the lock taken waits this long for the running instance to listen.
constexpr int kConnectAttempts = 20;
// When every connection is refused at once, 20 attempts with 100 ms between them give about 2 s;
// slow connects or writes add up to kIoTimeoutMs each.
constexpr auto kConnectRetryDelay = std::chrono::milliseconds(100);
constexpr int kIoTimeoutMs = 1000;
constexpr qsizetype kMaxRequestLength = 64;
}  // namespace

SingleInstance::SingleInstance(QString folder, QObject* parent) : QObject(parent), m_folder(std::move(folder)) {}

SingleInstance::~SingleInstance()
{
    // Runs before the members are destroyed, so listening ends while the lock is still held.
    if (m_server) m_server->close();
}

QString SingleInstance::defaultFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) {
        // The added slash keeps the match to whole path components: /run/user/10001/x does not
        // count as inside /run/user/1000.
        if (auto folder = Paths::privateTempDir();
            folder && folder->startsWith(QDir::cleanPath(runtime) + QLatin1Char('/')))
            return *folder;
    }
    return Paths::configDir();
}

SingleInstance::Role SingleInstance::claim()
{
    if (m_folder.isEmpty() || !Paths::ensurePrivateDir(m_folder)) {
        appLog().error("SingleInstance: no private folder for the instance lock; running without one");
        return Role::unavailable;
    }
    m_lock = std::make_unique<QLockFile>(m_folder + QLatin1Char('/') + QLatin1String(kLockFileName));
    // A lock whose holder has died is taken over at once, however young.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        if (m_lock->error() != QLockFile::LockFailedError) {
            appLog().error("SingleInstance: the instance lock cannot be written; running without one");
            m_lock.reset();
            return Role::unavailable;
        }
        // Still secondary if nobody answers: the lock is held elsewhere.
        m_lock.reset();
        if (notifyRunningInstance()) return Role::secondary;
        appLog().error("SingleInstance: another instance holds the lock but does not answer");
        return Role::secondary;
    }

    const QString socketPath = m_folder + QLatin1Char('/') + QLatin1String(kSocketFileName);
    // Must come after the lock is won, or a later launch would delete the running instance's
    // socket.
    QLocalServer::removeServer(socketPath);  // left by a run that crashed
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath)) {
        appLog().error("SingleInstance: cannot listen for later launches: {}", pub(m_server->errorString()));
        // The lock is still held, so this stays the primary, but later launches cannot reach it.
        return Role::primary;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return Role::primary;
}

bool SingleInstance::notifyRunningInstance()
{
    const QString socketPath = m_folder + QLatin1Char('/') + QLatin1String(kSocketFileName);
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        if (socket.waitForConnected(kIoTimeoutMs)) {
            socket.write(kShowRequest);
            const bool written = socket.waitForBytesWritten(kIoTimeoutMs);
            socket.disconnectFromServer();
            if (written) return true;
        }
        // The running instance may still be starting up.
        QThread::msleep(ulong(kConnectRetryDelay.count()));
    }
    return false;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                // An unfinished line may wait for more data up to 64 buffered bytes; the 65th
                // drops the connection.
                if (socket->bytesAvailable() > kMaxRequestLength) socket->abort();
                return;
            }
            const QByteArray request = socket->readLine(kMaxRequestLength);
            socket->disconnectFromServer();
            // readLine keeps the newline, so the request has to match with it included.
            if (request == kShowRequest) Q_EMIT activationRequested();
        });
    }
}

}  // namespace quilo
