#pragma once

#include <QObject>
#include <QString>
#include <optional>

namespace quilo::platform {

// The application that owns the active window.
struct FrontmostApplication {
    QString applicationId;  // the window's WM_CLASS class; what rules match, ignoring case
    QString name;           // from the application's .desktop entry, else the class
    qint64 processId = 0;   // 0 when the window does not say
    quint64 windowId = 0;
    quint64 clientMask = 0;  // the X client's resource bits (window & mask), 0 when unknown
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
    std::optional<FrontmostApplication> current;
};

}  // namespace quilo::platform
