#pragma once

#include "platform/secrets/SecretStore.h"

#include <QHash>
#include <mutex>
#include <optional>

namespace quilo::platform {

// In-memory secrets for logic tests; can play an unavailable keyring, or a
// locked one whose unlock prompt the user accepts or declines.
class FakeSecretStore final : public SecretStore {
public:
    std::expected<QString, SecretError> read(const QString& account) override
    {
        std::lock_guard lock(m_mutex);
        if (const auto problem = refusal()) return std::unexpected(*problem);
        const auto it = m_items.constFind(account);
        if (it == m_items.constEnd()) return std::unexpected(SecretError{SecretError::Kind::notFound, {}});
        return it.value();
    }
    std::expected<void, SecretError> write(const QString& account, const QString& value) override
    {
        std::lock_guard lock(m_mutex);
        if (const auto problem = refusal()) return std::unexpected(*problem);
        m_items.insert(account, value);
        return {};
    }
    std::expected<void, SecretError> remove(const QString& account) override
    {
        std::lock_guard lock(m_mutex);
        if (const auto problem = refusal()) return std::unexpected(*problem);
        m_items.remove(account);
        return {};
    }

    std::expected<bool, SecretError> unlock() override
    {
        std::lock_guard lock(m_mutex);
        if (!m_available)
            return std::unexpected(SecretError{SecretError::Kind::unavailable, QStringLiteral("no keyring")});
        if (!m_locked) return false;
        ++m_unlockRequests;  // only a locked keyring asks the user
        if (!m_acceptsUnlock)
            return std::unexpected(SecretError{SecretError::Kind::locked, QStringLiteral("declined")});
        m_locked = false;
        return true;
    }

    void setAvailable(bool available)
    {
        std::lock_guard lock(m_mutex);
        m_available = available;
    }
    // Locked: reads and writes fail with `locked`; `unlock` asks, and the
    // user accepts when `acceptsUnlock`.
    void setLocked(bool locked, bool acceptsUnlock = false)
    {
        std::lock_guard lock(m_mutex);
        m_locked = locked;
        m_acceptsUnlock = acceptsUnlock;
    }
    int unlockRequests() const
    {
        std::lock_guard lock(m_mutex);
        return m_unlockRequests;
    }
    QHash<QString, QString> items() const
    {
        std::lock_guard lock(m_mutex);
        return m_items;
    }

private:
    std::optional<SecretError> refusal() const
    {
        if (!m_available) return SecretError{SecretError::Kind::unavailable, QStringLiteral("no keyring")};
        if (m_locked) return SecretError{SecretError::Kind::locked, QStringLiteral("keyring locked")};
        return std::nullopt;
    }

    mutable std::mutex m_mutex;
    QHash<QString, QString> m_items;
    bool m_available = true;
    bool m_locked = false;
    bool m_acceptsUnlock = false;
    int m_unlockRequests = 0;
};

}  // namespace quilo::platform
