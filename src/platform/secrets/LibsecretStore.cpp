#include "platform/secrets/LibsecretStore.h"

#include <libsecret/secret.h>

namespace quilo::platform {

namespace {
const SecretSchema* schema()
{
    static const SecretSchema s = {
        .name = LibsecretStore::kSchemaName,
        .flags = SECRET_SCHEMA_NONE,
        .attributes = {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    };
    return &s;
}

SecretError unavailable(GError* error, const char* what)
{
    // A call that timed out was sent: the service may still carry it out.
    const bool unanswered = error
        && (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)
            || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY)
            || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT)
            || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT));
    SecretError e{unanswered ? SecretError::Kind::noAnswer : SecretError::Kind::unavailable,
                  QString::fromLatin1(what) + QStringLiteral(": ")
                      + (error ? QString::fromUtf8(error->message) : QStringLiteral("unknown error"))};
    if (error) g_error_free(error);
    return e;
}
}  // namespace

LibsecretStore::LibsecretStore(QString service) : m_service(std::move(service)) {}

std::expected<QString, SecretError> LibsecretStore::read(const QString& account)
{
    const QByteArray service = m_service.toUtf8();
    const QByteArray acc = account.toUtf8();
    GError* error = nullptr;
    gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.constData(), "account",
                                               acc.constData(), nullptr);
    if (error) return std::unexpected(unavailable(error, "secret lookup failed"));
    if (!value) return std::unexpected(SecretError{SecretError::Kind::notFound, {}});
    // Invalid UTF-8 reads with replacement characters rather than failing.
    const QString text = QString::fromUtf8(value);
    secret_password_free(value);
    return text;
}

std::expected<void, SecretError> LibsecretStore::write(const QString& account, const QString& value)
{
    const QByteArray service = m_service.toUtf8();
    const QByteArray acc = account.toUtf8();
    const QByteArray secret = value.toUtf8();
    const QByteArray label = QStringLiteral("Quilo Desktop: %1").arg(account).toUtf8();
    GError* error = nullptr;
    // Storing with the same attributes replaces the existing item.
    const gboolean ok =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(), secret.constData(), nullptr,
                                   &error, "service", service.constData(), "account", acc.constData(), nullptr);
    if (!ok || error) return std::unexpected(unavailable(error, "secret store failed"));
    return {};
}

std::expected<void, SecretError> LibsecretStore::remove(const QString& account)
{
    const QByteArray service = m_service.toUtf8();
    const QByteArray acc = account.toUtf8();
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", service.constData(), "account", acc.constData(),
                               nullptr);
    if (error) return std::unexpected(unavailable(error, "secret delete failed"));
    return {};
}

}  // namespace quilo::platform
