#pragma once

#include <QString>
#include <expected>

namespace quilo::platform {

struct SecretError {
    enum class Kind {
        notFound,     // no item for the account
        unavailable,  // no Secret Service, a locked keyring, or any other failure
        noAnswer,     // the Secret Service did not answer in time (a stopped keyring): a
                      // change asked for may still be carried out once it answers
    };
    Kind kind = Kind::unavailable;
    QString message;

    QString debugDescription() const
    {
        switch (kind) {
        case Kind::notFound: return QStringLiteral("SecretError.notFound");
        case Kind::unavailable: return QStringLiteral("SecretError.unavailable: ") + message;
        case Kind::noAnswer: return QStringLiteral("SecretError.noAnswer: ") + message;
        }
        return message;
    }
};

// Secrets of one service, one per account name. Calls may block on D-Bus:
// callers on the main thread run them through quilo::runWaiting. Thread-safe.
// Values are never logged.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    virtual std::expected<QString, SecretError> read(const QString& account) = 0;
    // Creates or replaces the item; one item per account.
    virtual std::expected<void, SecretError> write(const QString& account, const QString& value) = 0;
    // Deletes the item; a missing item counts as deleted.
    virtual std::expected<void, SecretError> remove(const QString& account) = 0;
};

}  // namespace quilo::platform
