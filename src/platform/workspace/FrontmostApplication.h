#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <optional>

namespace quilo::platform {

// The application that owns the active window.
struct FrontmostApplication {
    // What rules store and match (ignoring case): the desktop-file id of the
    // window's application entry when the window maps to one, else its class.
    QString applicationId;
    QString name;          // from the application's .desktop entry, else the class
    qint64 processId = 0;  // 0 when the window does not say
    quint64 windowId = 0;
    quint64 clientMask = 0;         // the X client's resource bits (window & mask), 0 when unknown
    QString windowClass;            // WM_CLASS class as the window gives it (terminals are told by it)
    bool terminalEmulator = false;  // its desktop entry is in the TerminalEmulator category
    // What the key injector tells terminals by: the window class, or the id
    // where a provider knows no class.
    QString chordTarget() const { return windowClass.isEmpty() ? applicationId : windowClass; }
    friend bool operator==(const FrontmostApplication&, const FrontmostApplication&) = default;
};

class FrontmostApplicationProvider : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual std::optional<FrontmostApplication> frontmostApplication() = 0;
    // The X resource bits of the client that created `windowId`, to tell
    // which client a selection request or a selection owner belongs to.
    virtual quint64 clientOf(quint64 windowId) const = 0;
    // The applications of the open top-level windows, each application once,
    // in the window manager's order; for choosing an application by its window.
    virtual QList<FrontmostApplication> runningApplications() { return {}; }

Q_SIGNALS:
    // The active application changed (compared by id and window's client).
    void activeApplicationChanged(const QString& applicationId);
    // Another window became the active one, of the same application or not.
    void activeWindowChanged();
};

class FakeFrontmostApplicationProvider : public FrontmostApplicationProvider {
    Q_OBJECT
public:
    using FrontmostApplicationProvider::FrontmostApplicationProvider;
    std::optional<FrontmostApplication> frontmostApplication() override { return current; }
    quint64 clientOf(quint64 windowId) const override { return windowId & ~quint64(0x1fffff); }
    void activate(std::optional<FrontmostApplication> app)
    {
        current = std::move(app);
        Q_EMIT activeWindowChanged();
        Q_EMIT activeApplicationChanged(current ? current->applicationId : QString());
    }
    QList<FrontmostApplication> runningApplications() override { return running; }
    std::optional<FrontmostApplication> current;
    QList<FrontmostApplication> running;
};

}  // namespace quilo::platform
