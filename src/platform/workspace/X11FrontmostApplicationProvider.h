#pragma once

#include "platform/workspace/DesktopEntries.h"
#include "platform/workspace/FrontmostApplication.h"
#include "platform/x11/X11Support.h"

#include <QElapsedTimer>
#include <QHash>
#include <memory>

class QSocketNotifier;

namespace quilo::platform {

// The active window (_NET_ACTIVE_WINDOW, else the input focus's top-level
// window) on a private connection of the main thread; watches the root for
// changes of the active window.
class X11FrontmostApplicationProvider : public FrontmostApplicationProvider {
    Q_OBJECT
public:
    explicit X11FrontmostApplicationProvider(QByteArray displayName = {}, QObject* parent = nullptr);
    ~X11FrontmostApplicationProvider() override;

    std::optional<FrontmostApplication> frontmostApplication() override;
    quint64 clientOf(quint64 windowId) const override;
    // The windows of _NET_CLIENT_LIST.
    QList<FrontmostApplication> runningApplications() override;

    // The Name of the .desktop entry whose StartupWMClass or file id is
    // `windowClass` (ignoring case), searched in the XDG data folders.
    static QString desktopEntryName(const QString& windowClass);

private:
    bool ensureConnection();
    void onEvents();
    void handleQueuedEvents();
    FrontmostApplication describe(unsigned long window);
    // The id and name for a window: from the entries of the XDG data folders,
    // read once and again when a window names an application not seen before.
    struct Identity {
        QString id;
        QString name;
        bool terminalEmulator = false;
    };
    Identity identify(const WindowIdentity& window);

    QByteArray m_displayName;
    std::optional<x11::Connection> m_connection;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QString m_lastId;
    quint64 m_lastClient = 0;
    quint64 m_lastWindow = 0;
    QHash<QString, Identity> m_identities;
    std::optional<DesktopEntryCatalogue> m_catalogue;
    QElapsedTimer m_catalogueAge;
};

}  // namespace quilo::platform
