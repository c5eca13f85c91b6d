#pragma once

#include "platform/secrets/SecretStore.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <expected>
#include <memory>
#include <optional>

namespace quilo {

// The only code that touches stored secrets: one secret per account name in
// the Secret Service. Values are kept trimmed; there is no fallback of any kind.
// The calls can block on D-Bus: on the main thread use the *Async forms.
// Asynchronous writes to one account take effect in the order they were made:
// a write that a newer one for the same account overtakes before it starts is
// dropped, so the keyring always ends with the last value. Copies of a store
// share that order.
class KeychainStore {
public:
    static constexpr const char* kService = "com.quilo.desktop.credentials";

    explicit KeychainStore(platform::SecretStore& store);

    static KeychainStore& shared();
    static void setShared(KeychainStore* store);  // tests; not owned

    // None when there is no item or the keyring cannot be used (the latter is logged).
    std::optional<QString> read(const QString& account) const;
    // Like `read`, but a keyring that cannot be used (none, locked, refused,
    // silent) is an error.
    std::expected<std::optional<QString>, platform::SecretError> lookup(const QString& account) const;
    // Stores the trimmed value; none or a blank value deletes the item (a
    // missing item counts as deleted). False when the keyring refused (logged).
    bool write(const QString& account, const std::optional<QString>& value) const;

    QCoro::Task<std::optional<QString>> readAsync(QString account) const;
    // True also when a newer write for the account replaced this one unwritten.
    QCoro::Task<bool> writeAsync(QString account, std::optional<QString> value) const;

    // How a write ended: stored (or replaced, unwritten, by a newer write for
    // the account), refused, or unanswered: the keyring did not answer in time
    // (a stopped keyring).
    // `locked`: the keyring is locked, the value was not stored, nothing was asked.
    // An unanswered write mostly never reached the keyring: the client gives
    // up at its first call (a search) and sends nothing after it.
    // `lostAtQuit`: known at a start only: the program quit before the keyring
    // stored the newest value typed (it holds an earlier one, or none).
    enum class WriteOutcome { stored, refused, unanswered, locked, lostAtQuit };
    QCoro::Task<WriteOutcome> writeOutcomeAsync(QString account, std::optional<QString> value) const;

    // Asks the user to unlock the keyring when it is locked; a request still
    // on screen is joined rather than asked again. `open`: it was not locked;
    // `locked`: the user declined.
    enum class UnlockOutcome { open, unlocked, locked, unavailable, unanswered };
    QCoro::Task<UnlockOutcome> unlockAsync() const;

private:
    struct WriteOrder;
    struct UnlockRequest;
    WriteOutcome store(const QString& account, const std::optional<QString>& value) const;

    platform::SecretStore* m_store;
    std::shared_ptr<WriteOrder> m_order;
    std::shared_ptr<UnlockRequest> m_unlock;
};

}  // namespace quilo
