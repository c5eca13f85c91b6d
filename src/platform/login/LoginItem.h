#pragma once

#include <QString>
#include <expected>

namespace quilo::platform {

// Why registering or unregistering the login item failed, with the system's
// words (shown to the user, so they can act on it).
struct LoginItemError {
    // What stood in the way, in terms the user can act on.
    enum class Cause {
        other,
        noSpace,        // the disk is full (or the user's quota)
        fileSizeLimit,  // the program may not write files that large (ulimit -f)
        readOnlyDisk,   // the disk is mounted for reading only
        notWritable,    // the entry or its folder may not be written
        notAFolder,     // something else than a folder stands where the entry's folder belongs
    };
    QString message;
    Cause cause = Cause::other;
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
