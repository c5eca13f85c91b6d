/*
 * Reads, writes and unlocks secrets through the platform's secret store, either directly or on a
 * pool of threads meant for waiting. Each write takes a number for its account, and a queued write
 * gives way when a higher number exists, so fast typing ends with the last value stored. Copies of
 * a store share the write numbers and the running unlock request, which lets background work use a
 * copy and still keep the order. Failures are logged by account and turned into outcomes.
 */
#include "desktop/ai/KeychainStore.h"

#include "core/Async.h"
#include "core/Log.h"
#include "platform/PlatformFactory.h"

#include <atomic>
#include <map>
#include <mutex>

namespace quilo {

namespace {

KeychainStore* gShared = nullptr;

void logUnavailable(const char* operation, const QString& account, const platform::SecretError& error)
{
    // The account names a vendor field, never a value; the error never holds one.
    log(LogCategory::settings)
        .error("KeychainStore.{}: secret service unavailable for {} - {}", pub(operation), account, error);
}

}  // namespace

// Per account: the number of the newest write requested, and a lock that keeps
// two writes from running at once.
struct KeychainStore::WriteOrder {
    struct Account {
        std::mutex running;
        // Atomic because new writes raise it and queued ones compare it without holding `running`.
        std::atomic<quint64> newest{0};
    };
    std::mutex mutex;
    std::map<QString, std::shared_ptr<Account>> accounts;

    // The map's lock covers the lookup alone, so a slow write to one account does not hold up
    // others. Entries are not erased: a new entry would restart the numbers and bring a second
    // lock while older writes still use the first.
    std::shared_ptr<Account> account(const QString& name)
    {
        std::lock_guard lock(mutex);
        auto& slot = accounts[name];
        if (!slot) slot = std::make_shared<Account>();
        return slot;
    }
};

// The unlock request on screen, if any (main thread).
struct KeychainStore::UnlockRequest {
    std::optional<QFuture<std::expected<bool, platform::SecretError>>> running;
};

KeychainStore::KeychainStore(platform::SecretStore& store)
    : m_store(&store), m_order(std::make_shared<WriteOrder>()), m_unlock(std::make_shared<UnlockRequest>())
{}

KeychainStore& KeychainStore::shared()
{
    // A store given to setShared wins; while one is set, the platform's store is not created here.
    // Null goes back to the static one.
    if (gShared) return *gShared;
    static KeychainStore store(platform::PlatformFactory::secretStore());
    return store;
}

void KeychainStore::setShared(KeychainStore* store) { gShared = store; }

std::optional<QString> KeychainStore::read(const QString& account) const
{
    auto value = m_store->read(account);
    if (value) return *value;
    // A missing secret and a failed read both come back as nullopt here, and the log tells them
    // apart; `lookup` keeps the difference for callers that need it.
    if (value.error().kind != platform::SecretError::Kind::notFound) logUnavailable("read", account, value.error());
    return std::nullopt;
}

std::expected<std::optional<QString>, platform::SecretError> KeychainStore::lookup(const QString& account) const
{
    auto value = m_store->read(account);
    if (value) return std::optional<QString>(*value);
    // Not found is a good answer from a working keyring: the result has a value, and that value is
    // an empty optional.
    if (value.error().kind == platform::SecretError::Kind::notFound) return std::optional<QString>();
    logUnavailable("read", account, value.error());
    return std::unexpected(value.error());
}

bool KeychainStore::write(const QString& account, const std::optional<QString>& value) const
{
    // Counts as the newest write: one still waiting for its turn is dropped.
    const std::shared_ptr<WriteOrder::Account> order = m_order->account(account);
    const quint64 number = ++order->newest;
    // Blocks the calling thread until a running write of the same account has ended.
    std::lock_guard lock(order->running);
    // Overtaken while waiting for the lock: the newer write decides what is stored, so this one
    // reports success without touching the store.
    if (order->newest.load() != number) return true;
    return store(account, value) == WriteOutcome::stored;
}

KeychainStore::WriteOutcome KeychainStore::store(const QString& account, const std::optional<QString>& value) const
{
    // Null, empty and blank values all mean removal, so "  " deletes the secret while " abc " is
    // stored as "abc".
    const QString trimmed = value.value_or(QString()).trimmed();
    const auto result = trimmed.isEmpty() ? m_store->remove(account) : m_store->write(account, trimmed);
    if (result) return WriteOutcome::stored;
    // Removing a secret that does not exist already has the wanted result.
    if (result.error().kind == platform::SecretError::Kind::notFound && trimmed.isEmpty()) return WriteOutcome::stored;
    logUnavailable(trimmed.isEmpty() ? "delete" : "write", account, result.error());
    switch (result.error().kind) {
    case platform::SecretError::Kind::noAnswer: return WriteOutcome::unanswered;
    case platform::SecretError::Kind::locked: return WriteOutcome::locked;
    default: return WriteOutcome::refused;
    }
}

QCoro::Task<std::optional<QString>> KeychainStore::readAsync(QString account) const
{
    // Built outside the co_await expression: temporaries there are fragile with GCC 12.
    const KeychainStore copy(*this);
    // The work holds its own copy of the store and the account, so it does not depend on this
    // object while it waits in the pool.
    auto work = [copy, account] { return copy.read(account); };
    auto task = runWaiting(std::move(work));
    std::optional<QString> value = co_await task;
    co_return value;
}

QCoro::Task<bool> KeychainStore::writeAsync(QString account, std::optional<QString> value) const
{
    auto task = writeOutcomeAsync(std::move(account), std::move(value));
    const WriteOutcome outcome = co_await task;
    co_return outcome == WriteOutcome::stored;
}

QCoro::Task<KeychainStore::WriteOutcome> KeychainStore::writeOutcomeAsync(QString account,
                                                                          std::optional<QString> value) const
{
    const KeychainStore copy(*this);
    // Numbered here, on the caller's thread, so the number follows the order of the calls.
    const std::shared_ptr<WriteOrder::Account> order = m_order->account(account);
    const quint64 number = ++order->newest;
    auto work = [copy, account, value, order, number] {
        // Checked before the lock too, so an overtaken write does not occupy a pool thread waiting
        // for it. If writes 1, 2 and 3 are requested while 1 is running, 2 and 3 both find
        // `newest` at 3: 2 drops out as stored, and 3 writes once 1 lets go of the lock.
        if (order->newest.load() != number) return WriteOutcome::stored;
        std::lock_guard lock(order->running);
        // A newer write may have come while an older one held the lock.
        if (order->newest.load() != number) return WriteOutcome::stored;
        return copy.store(account, value);
    };
    auto task = runWaiting(std::move(work));
    const WriteOutcome outcome = co_await task;
    co_return outcome;
}

QCoro::Task<KeychainStore::UnlockOutcome> KeychainStore::unlockAsync() const
{
    const std::shared_ptr<UnlockRequest> request = m_unlock;
    // Calls made while a request is running join it, so the user sees one prompt; once it has
    // finished, the next call asks again.
    if (!request->running || request->running->isFinished()) {
        platform::SecretStore* store = m_store;
        auto work = [store] { return store->unlock(); };
        request->running = QtConcurrent::run(&waitingPool(), std::move(work));
    }
    // A copy, since a later call may replace `running` before this coroutine resumes.
    QFuture<std::expected<bool, platform::SecretError>> future = *request->running;
    const std::expected<bool, platform::SecretError> result = co_await future;
    // True means the request unlocked the keyring, false that it was open already.
    if (result) co_return *result ? UnlockOutcome::unlocked : UnlockOutcome::open;
    log(LogCategory::settings).notice("KeychainStore.unlock: {}", result.error());
    switch (result.error().kind) {
    case platform::SecretError::Kind::locked: co_return UnlockOutcome::locked;
    case platform::SecretError::Kind::noAnswer: co_return UnlockOutcome::unanswered;
    default: co_return UnlockOutcome::unavailable;
    }
}

}  // namespace quilo
