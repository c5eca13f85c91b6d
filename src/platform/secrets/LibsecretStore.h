#pragma once

#include "platform/secrets/SecretStore.h"

namespace quilo::platform {

// The Secret Service (GNOME Keyring, KWallet, …) through libsecret. Items use
// the schema "com.quilo.desktop.credentials" with the attributes `service` and
// `account`, in the default collection. There is no fallback of any kind: when
// the service is missing, calls fail with `unavailable`; when it is locked,
// with `locked`, without a prompt (only `unlock` prompts).
class LibsecretStore final : public SecretStore {
public:
    static constexpr const char* kSchemaName = "com.quilo.desktop.credentials";

    explicit LibsecretStore(QString service = QString::fromLatin1(kSchemaName));

    std::expected<QString, SecretError> read(const QString& account) override;
    std::expected<void, SecretError> write(const QString& account, const QString& value) override;
    std::expected<void, SecretError> remove(const QString& account) override;
    std::expected<bool, SecretError> unlock() override;

private:
    QString m_service;
};

}  // namespace quilo::platform
