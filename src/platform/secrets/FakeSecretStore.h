#pragma once

#include "platform/secrets/SecretStore.h"

#include <QHash>
#include <mutex>

namespace quilo::platform {

// In-memory secrets for logic tests; can play an unavailable keyring.
class FakeSecretStore final : public SecretStore {
public:
    std::expected<QString, SecretError> read(const QString& account) override
    {
        std::lock_guard lock(m_mutex);
        if (!m_available)
            return std::unexpected(SecretError{SecretError::Kind::unavailable, QStringLiteral("keyring locked")});
        const auto it = m_items.constFind(account);
        if (it == m_items.constEnd()) return std::unexpected(SecretError{SecretError::Kind::notFound, {}});
        return it.value();
    }
    std::expected<void, SecretError> write(const QString& account, const QString& value) override
    {
        std::lock_guard lock(m_mutex);
        if (!m_available)
            return std::unexpected(SecretError{SecretError::Kind::unavailable, QStringLiteral("keyring locked")});
        m_items.insert(account, value);
        return {};
    }
    std::expected<void, SecretError> remove(const QString& account) override
    {
        std::lock_guard lock(m_mutex);
        if (!m_available)
            return std::unexpected(SecretError{SecretError::Kind::unavailable, QStringLiteral("keyring locked")});
        m_items.remove(account);
        return {};
    }

    void setAvailable(bool available)
    {
        std::lock_guard lock(m_mutex);
        m_available = available;
    }
    QHash<QString, QString> items() const
    {
        std::lock_guard lock(m_mutex);
        return m_items;
    }

private:
    mutable std::mutex m_mutex;
    QHash<QString, QString> m_items;
    bool m_available = true;
};

}  // namespace quilo::platform
