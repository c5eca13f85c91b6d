#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;

namespace quilo {

// Keeps the program to one running instance per user: the first holds a lock
// and listens on a local socket in a private folder; a later launch finds the
// lock taken, asks the running one to show its window and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kLockFileName = "instance.lock";
    static constexpr const char* kSocketFileName = "instance.socket";
    static constexpr const char* kShowRequest = "show\n";

    enum class Role {
        primary,      // this process is the running instance
        secondary,    // another instance runs and has been asked to show itself
        unavailable,  // no private folder or lock: carry on alone
    };

    // `folder` must be private to the user (0700): whoever can reach the
    // socket may bring the window forward.
    explicit SingleInstance(QString folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    Role claim();

    // The folder the program uses: $XDG_RUNTIME_DIR/quilo when it is ours and
    // private, else the configuration folder (which outlives no reboot-bound
    // state but is private too).
    static QString defaultFolder();

Q_SIGNALS:
    // A later launch asked for the window.
    void activationRequested();

private:
    bool notifyRunningInstance();
    void acceptConnections();

    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
};

}  // namespace quilo
