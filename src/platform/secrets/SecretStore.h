#pragma once

#include <QString>
#include <expected>

namespace quilo::platform {

struct SecretError {
    enum class Kind {
        notFound,     // no item for the account
        unavailable,  // no Secret Service, or any other failure
        locked,       // the keyring is locked; nothing was asked of the user
        noAnswer,     // the Secret Service did not answer in time (a stopped keyring): a
                      // change asked for was most likely never sent whole (libsecret gives
                      // up at its first unanswered call), but may have been
    };
    Kind kind = Kind::unavailable;
    QString message;

    QString debugDescription() const
    {
        switch (kind) {
        case Kind::notFound: return QStringLiteral("SecretError.notFound");
        case Kind::unavailable: return QStringLiteral("SecretError.unavailable: ") + message;
        case Kind::locked: return QStringLiteral("SecretError.locked: ") + message;
        case Kind::noAnswer: return QStringLiteral("SecretError.noAnswer: ") + message;
        }
        return message;
    }
};

// Secrets of one service, one per account name. Calls may block on D-Bus:
// callers on the main thread run them through quilo::runWaiting. Thread-safe.
// Values are never logged. Reading and writing never ask the user anything: a
// locked keyring fails them with `locked`; only `unlock` asks.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    virtual std::expected<QString, SecretError> read(const QString& account) = 0;
    // Creates or replaces the item; one item per account.
    virtual std::expected<void, SecretError> write(const QString& account, const QString& value) = 0;
    // Deletes the item; a missing item counts as deleted.
    virtual std::expected<void, SecretError> remove(const QString& account) = 0;
    // Asks the user once to unlock the keyring that holds the items, when it
    // is locked (this may wait for as long as the user takes to answer):
    // true when it was locked and now is not, false when it was not locked;
    // `locked` when the user declined.
    virtual std::expected<bool, SecretError> unlock() = 0;
};

}  // namespace quilo::platform
