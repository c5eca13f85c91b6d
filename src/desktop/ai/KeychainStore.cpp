#include "desktop/ai/KeychainStore.h"

#include "core/Async.h"
#include "core/Log.h"
#include "platform/secrets/LibsecretStore.h"

namespace quilo {

namespace {

KeychainStore* gShared = nullptr;

void logUnavailable(const char* operation, const QString& account, const platform::SecretError& error)
{
    // The account names a vendor field, never a value; the error never holds one.
    log(LogCategory::settings).error("KeychainStore.{}: secret service unavailable for {} - {}", pub(operation), account, error);
}

}  // namespace

KeychainStore& KeychainStore::shared()
{
    if (gShared) return *gShared;
    static KeychainStore store(platform::LibsecretStore::shared());
    return store;
}

void KeychainStore::setShared(KeychainStore* store) { gShared = store; }

std::optional<QString> KeychainStore::read(const QString& account) const
{
    auto value = m_store->read(account);
    if (value) return *value;
    if (value.error().kind == platform::SecretError::Kind::unavailable) logUnavailable("read", account, value.error());
    return std::nullopt;
}

bool KeychainStore::write(const QString& account, const std::optional<QString>& value) const
{
    const QString trimmed = value.value_or(QString()).trimmed();
    const auto result = trimmed.isEmpty() ? m_store->remove(account) : m_store->write(account, trimmed);
    if (result) return true;
    if (result.error().kind == platform::SecretError::Kind::notFound && trimmed.isEmpty()) return true;
    logUnavailable(trimmed.isEmpty() ? "delete" : "write", account, result.error());
    return false;
}

QCoro::Task<std::optional<QString>> KeychainStore::readAsync(QString account) const
{
    // Built outside the co_await expression: temporaries there are fragile with GCC 12.
    const KeychainStore copy(*m_store);
    auto work = [copy, account] { return copy.read(account); };
    auto task = runBlocking(std::move(work));
    std::optional<QString> value = co_await task;
    co_return value;
}

QCoro::Task<bool> KeychainStore::writeAsync(QString account, std::optional<QString> value) const
{
    const KeychainStore copy(*m_store);
    auto work = [copy, account, value] { return copy.write(account, value); };
    auto task = runBlocking(std::move(work));
    const bool written = co_await task;
    co_return written;
}

}  // namespace quilo
