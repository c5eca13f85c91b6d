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

// The items of one account, found without unlocking anything.
struct Found {
    GList* items = nullptr;
    ~Found() { g_list_free_full(items, g_object_unref); }
    bool anyLocked() const
    {
        for (GList* l = items; l; l = l->next)
            if (secret_item_get_locked(SECRET_ITEM(l->data))) return true;
        return false;
    }
};

SecretError lockedError(const char* what)
{
    return SecretError{SecretError::Kind::locked,
                       QString::fromLatin1(what) + QStringLiteral(": the keyring is locked")};
}

std::expected<SecretService*, SecretError> connectService()
{
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) return std::unexpected(unavailable(error, "secret service unreachable"));
    if (error) g_error_free(error);
    return service;
}

std::expected<void, SecretError> search(SecretService* service, const QByteArray& serviceName,
                                        const QByteArray& account, Found& found)
{
    GHashTable* attributes =
        secret_attributes_build(schema(), "service", serviceName.constData(), "account", account.constData(), nullptr);
    GError* error = nullptr;
    // Without SECRET_SEARCH_UNLOCK: locked items are listed, nothing is asked.
    found.items = secret_service_search_sync(service, schema(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) return std::unexpected(unavailable(error, "secret search failed"));
    return {};
}

// The items of one account on the session's Secret Service.
std::expected<void, SecretError> findItems(const QByteArray& serviceName, const QByteArray& account, Found& found)
{
    const auto service = connectService();
    if (!service) return std::unexpected(service.error());
    const auto searched = search(*service, serviceName, account, found);
    g_object_unref(*service);
    return searched;
}

// The collection new items go to; none when the service has no default one.
std::expected<SecretCollection*, SecretError> defaultCollection(SecretService* service)
{
    GError* error = nullptr;
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    if (error) return std::unexpected(unavailable(error, "default keyring lookup failed"));
    return collection;
}
}  // namespace

LibsecretStore::LibsecretStore(QString service) : m_service(std::move(service)) {}

std::expected<QString, SecretError> LibsecretStore::read(const QString& account)
{
    Found found;
    if (const auto searched = findItems(m_service.toUtf8(), account.toUtf8(), found); !searched)
        return std::unexpected(searched.error());
    for (GList* l = found.items; l; l = l->next) {
        SecretItem* item = SECRET_ITEM(l->data);
        if (secret_item_get_locked(item)) continue;
        GError* error = nullptr;
        if (!secret_item_load_secret_sync(item, nullptr, &error))
            return std::unexpected(unavailable(error, "secret lookup failed"));
        SecretValue* value = secret_item_get_secret(item);
        if (!value) continue;
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        // Invalid UTF-8 reads with replacement characters rather than failing.
        const QString text = QString::fromUtf8(bytes, qsizetype(length));
        secret_value_unref(value);
        return text;
    }
    if (found.anyLocked()) return std::unexpected(lockedError("secret lookup"));
    return std::unexpected(SecretError{SecretError::Kind::notFound, {}});
}

std::expected<void, SecretError> LibsecretStore::write(const QString& account, const QString& value)
{
    const QByteArray service = m_service.toUtf8();
    const QByteArray acc = account.toUtf8();
    {
        // Storing into a locked keyring would ask to unlock it: refuse instead.
        Found found;
        if (const auto searched = findItems(service, acc, found); !searched) return std::unexpected(searched.error());
        const auto connected = connectService();
        if (!connected) return std::unexpected(connected.error());
        const auto collection = defaultCollection(*connected);
        g_object_unref(*connected);
        if (!collection) return std::unexpected(collection.error());
        const bool collectionLocked = *collection && secret_collection_get_locked(*collection);
        if (*collection) g_object_unref(*collection);
        if (collectionLocked || found.anyLocked()) return std::unexpected(lockedError("secret store"));
    }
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
    Found found;
    if (const auto searched = findItems(m_service.toUtf8(), account.toUtf8(), found); !searched)
        return std::unexpected(searched.error());
    if (found.anyLocked()) return std::unexpected(lockedError("secret delete"));
    for (GList* l = found.items; l; l = l->next) {
        GError* error = nullptr;
        if (!secret_item_delete_sync(SECRET_ITEM(l->data), nullptr, &error))
            return std::unexpected(unavailable(error, "secret delete failed"));
    }
    return {};
}

std::expected<bool, SecretError> LibsecretStore::unlock()
{
    const auto service = connectService();
    if (!service) return std::unexpected(service.error());
    auto collection = defaultCollection(*service);
    if (!collection) {
        g_object_unref(*service);
        return std::unexpected(collection.error());
    }
    std::expected<bool, SecretError> result = false;
    if (*collection && secret_collection_get_locked(*collection)) {
        GList* objects = g_list_append(nullptr, *collection);
        GList* unlocked = nullptr;
        GError* error = nullptr;
        secret_service_unlock_sync(*service, objects, nullptr, &unlocked, &error);
        const bool done = g_list_length(unlocked) > 0;
        g_list_free(objects);
        g_list_free_full(unlocked, g_object_unref);
        if (error)
            result = std::unexpected(unavailable(error, "keyring unlock failed"));
        else if (!done)
            result = std::unexpected(lockedError("keyring unlock declined"));
        else
            result = true;
    }
    if (*collection) g_object_unref(*collection);
    g_object_unref(*service);
    return result;
}

}  // namespace quilo::platform
