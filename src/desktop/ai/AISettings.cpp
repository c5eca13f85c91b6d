#include "desktop/ai/AISettings.h"

#include "core/Async.h"
#include "core/Log.h"

#include <QPointer>

namespace quilo {

AISettings::AISettings(platform::Preferences& preferences, KeychainStore& keychain, QObject* parent)
    : QObject(parent), m_preferences(&preferences), m_keychain(&keychain)
{
    m_ollamaModel = preferences.stringValue(QString::fromLatin1(kOllamaModelKey)).value_or(QString());
    m_vendor = parseVendor(preferences.stringValue(QString::fromLatin1(kVendorKey)).value_or(QString()));
    // A stored on-device choice counts only where the system has such a model; the text stays.
    if (m_vendor && !m_vendor->isSupported()) m_vendor.reset();
}

AISettings& AISettings::shared()
{
    static AISettings settings(platform::Preferences::shared(), KeychainStore::shared());
    return settings;
}

std::optional<LLMVendor> AISettings::parseVendor(const QString& rawValue) { return LLMVendor::fromRawValue(rawValue); }

QString AISettings::fieldKey(LLMVendor vendor, const LLMField& field)
{
    return QStringLiteral("quilo.ai.field.") + vendor.rawValue() + QLatin1Char('.') + field.id;
}

QString AISettings::account(LLMVendor vendor, const QString& fieldId)
{
    return QStringLiteral("ai.") + vendor.rawValue() + QLatin1Char('.') + fieldId;
}

void AISettings::setVendor(std::optional<LLMVendor> vendor)
{
    if (vendor == m_vendor) return;
    m_vendor = vendor;
    if (vendor)
        m_preferences->setValue(QString::fromLatin1(kVendorKey), vendor->rawValue());
    else
        m_preferences->remove(QString::fromLatin1(kVendorKey));
    Q_EMIT vendorChanged();
    Q_EMIT configurationChanged();
}

void AISettings::setOllamaModel(const QString& model)
{
    if (model == m_ollamaModel) return;
    m_ollamaModel = model;
    if (model.isEmpty())
        m_preferences->remove(QString::fromLatin1(kOllamaModelKey));
    else
        m_preferences->setValue(QString::fromLatin1(kOllamaModelKey), model);
    Q_EMIT ollamaModelChanged();
    Q_EMIT configurationChanged();
}

QCoro::Task<bool> AISettings::setField(QString value, LLMField field, LLMVendor vendor)
{
    auto task = storeField(std::move(value), std::move(field), vendor);
    const KeychainStore::WriteOutcome outcome = co_await task;
    co_return outcome == KeychainStore::WriteOutcome::stored;
}

QCoro::Task<bool> AISettings::confirmSecret(QString value, LLMField field, LLMVendor vendor)
{
    QPointer<AISettings> self(this);
    auto task = m_keychain->confirmAsync(account(vendor, field.id), value.trimmed());
    const bool confirmed = co_await task;
    if (confirmed && self) Q_EMIT self->configurationChanged();
    co_return confirmed;
}

QCoro::Task<KeychainStore::WriteOutcome> AISettings::storeField(QString value, LLMField field, LLMVendor vendor)
{
    const QString trimmed = value.trimmed();
    KeychainStore::WriteOutcome stored = KeychainStore::WriteOutcome::stored;
    if (field.isSecret) {
        QPointer<AISettings> self(this);
        auto task = m_keychain->writeOutcomeAsync(account(vendor, field.id), trimmed);
        const KeychainStore::WriteOutcome written = co_await task;
        if (!self) co_return written;
        if (written != KeychainStore::WriteOutcome::stored) {
            log(LogCategory::settings)
                .error("AISettings.setField: could not store the secret field {} of {}", pub(field.id),
                       pub(vendor.rawValue()));
        }
        stored = written;
    } else if (trimmed.isEmpty()) {
        m_preferences->remove(fieldKey(vendor, field));
    } else {
        m_preferences->setValue(fieldKey(vendor, field), trimmed);
    }
    Q_EMIT configurationChanged();
    co_return stored;
}

QHash<QString, QString> AISettings::plainFieldValues(LLMVendor vendor) const
{
    QHash<QString, QString> values;
    for (const LLMField& field : vendor.fields())
        if (!field.isSecret)
            values.insert(field.id, m_preferences->stringValue(fieldKey(vendor, field)).value_or(QString()));
    if (vendor == LLMVendor::ollama) values.insert(QStringLiteral("model"), m_ollamaModel);
    return values;
}

QCoro::Task<QHash<QString, QString>> AISettings::fieldValues(LLMVendor vendor) const
{
    auto task = readSecrets(vendor, false);
    const auto values = co_await task;
    co_return *values;
}

QCoro::Task<std::expected<QHash<QString, QString>, platform::SecretError>> AISettings::readFieldValues(
    LLMVendor vendor) const
{
    return readSecrets(vendor, true);
}

QCoro::Task<std::expected<QHash<QString, QString>, platform::SecretError>> AISettings::readSecrets(
    LLMVendor vendor, bool failOnKeyring) const
{
    using Result = std::expected<QHash<QString, QString>, platform::SecretError>;
    QHash<QString, QString> values = plainFieldValues(vendor);
    QStringList secretIds;
    for (const LLMField& field : vendor.fields())
        if (field.isSecret) secretIds.append(field.id);
    if (!secretIds.isEmpty()) {
        const KeychainStore keychain = *m_keychain;
        auto work = [keychain, vendor, secretIds, failOnKeyring]() -> Result {
            QHash<QString, QString> read;
            for (const QString& id : secretIds) {
                // A failure reads as no value, unless the caller wants to know.
                const auto stored = keychain.lookup(account(vendor, id));
                if (!stored && failOnKeyring) return Result(std::unexpect, stored.error());
                read.insert(id, stored ? stored->value_or(QString()) : QString());
            }
            return read;
        };
        auto task = runWaiting(std::move(work));
        const Result secrets = co_await task;
        if (!secrets) co_return secrets;
        for (auto it = secrets->begin(); it != secrets->end(); ++it) values.insert(it.key(), it.value());
    }
    co_return values;
}

QCoro::Task<KeychainStore::UnlockOutcome> AISettings::unlockKeyring()
{
    QPointer<AISettings> self(this);
    auto task = m_keychain->unlockAsync();
    const KeychainStore::UnlockOutcome outcome = co_await task;
    if (self && outcome == KeychainStore::UnlockOutcome::unlocked) Q_EMIT self->configurationChanged();
    co_return outcome;
}

}  // namespace quilo
