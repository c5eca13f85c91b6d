#pragma once

#include <QString>
#include <expected>

namespace quilo::platform {

// Why registering or unregistering the login item failed, with the system's
// words (shown to the user, so they can act on it).
struct LoginItemError {
    QString message;
    friend bool operator==(const LoginItemError&, const LoginItemError&) = default;
};

// Whether the program starts when the user logs in. Main thread only.
class LoginItem {
public:
    virtual ~LoginItem() = default;

    // Whether the program now starts at login, read from the system each time.
    virtual bool isRegistered() const = 0;
    virtual std::expected<void, LoginItemError> registerItem() = 0;
    virtual std::expected<void, LoginItemError> unregisterItem() = 0;

    // The login item of this program (an XDG autostart entry).
    static LoginItem& shared();
    static void setShared(LoginItem* item);  // tests; not owned
};

}  // namespace quilo::platform
