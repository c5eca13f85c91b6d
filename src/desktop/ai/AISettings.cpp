/*
 * Stores the vendor choice and the field values, and follows each secret's write until its end is
 * known. storeField numbers the writes per account, so that a late answer to an old write can be
 * told from the newest. noteSecretOutcome records the end and mirrors the accounts still unstored
 * into the preferences, where the next run's constructor finds them. An unanswered newest write
 * goes on in finishUnanswered, which asks the keyring until it gets a verdict or a newer write
 * takes over. Reads run through readSecrets, whose flag decides whether a keyring failure is an
 * error or an empty value.
 */
#include "desktop/ai/AISettings.h"

#include "core/Async.h"
#include "core/Log.h"
#include "desktop/model/PreferenceKeys.h"

#include <QPointer>
#include <utility>

namespace quilo {

// Fills the members directly and emits nothing, so whoever connects later has to read the current
// state itself.
AISettings::AISettings(platform::Preferences& preferences, KeychainStore& keychain, QObject* parent)
    : QObject(parent), m_preferences(&preferences), m_keychain(&keychain)
{
    m_ollamaModel = preferences.stringValue(QString::fromLatin1(kOllamaModelKey)).value_or(QString());
    m_vendor = parseVendor(preferences.stringValue(QString::fromLatin1(kVendorKey)).value_or(QString()));
    // A stored on-device choice counts only where the system has such a model; the text stays.
    if (m_vendor && !m_vendor->isSupported()) m_vendor.reset();
    // What an earlier run could not store before it quit.
    const QStringList unstored =
        preferences.stringListValue(QString::fromLatin1(PreferenceKeys::aiUnstoredSecrets)).value_or(QStringList());
    // The prefix is the one account() gives, so entries of any other form are ignored. These
    // accounts have no recorded write number yet, and the first write of this run, number 1, can
    // therefore replace the mark.
    for (const QString& account : unstored)
        if (account.startsWith(QLatin1String("ai.")))
            m_unsavedSecrets.insert(account, KeychainStore::WriteOutcome::lostAtQuit);
}

AISettings& AISettings::shared()
{
    static AISettings settings(platform::Preferences::shared(), KeychainStore::shared());
    return settings;
}

std::optional<LLMVendor> AISettings::parseVendor(const QString& rawValue) { return LLMVendor::fromRawValue(rawValue); }

// The key is a storage format: with vendor "v" and field "f" it is "quilo.ai.field.v.f". Changing
// its form would leave values saved under the old keys unread.
QString AISettings::fieldKey(LLMVendor vendor, const LLMField& field)
{
    return QStringLiteral("quilo.ai.field.") + vendor.rawValue() + QLatin1Char('.') + field.id;
}

// Names a secret in the keyring, as in "ai.v.f", and in the note of unstored secrets. The
// constructor filters that note by the "ai." prefix, so the two have to change together.
QString AISettings::account(LLMVendor vendor, const QString& fieldId)
{
    return QStringLiteral("ai.") + vendor.rawValue() + QLatin1Char('.') + fieldId;
}

void AISettings::setVendor(std::optional<LLMVendor> vendor)
{
    // An unchanged choice is neither stored nor announced, which spares the engine a needless
    // rebuild.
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
    // An empty model is kept as an absent key, which the constructor reads back as an empty
    // string.
    if (model.isEmpty())
        m_preferences->remove(QString::fromLatin1(kOllamaModelKey));
    else
        m_preferences->setValue(QString::fromLatin1(kOllamaModelKey), model);
    Q_EMIT ollamaModelChanged();
    Q_EMIT configurationChanged();
}

// Folds the outcome into a yes or no. An unanswered write gives false even though finishUnanswered
// may still get the value stored later.
QCoro::Task<bool> AISettings::setField(QString value, LLMField field, LLMVendor vendor)
{
    auto task = storeField(std::move(value), std::move(field), vendor);
    const KeychainStore::WriteOutcome outcome = co_await task;
    co_return outcome == KeychainStore::WriteOutcome::stored;
}

QCoro::Task<KeychainStore::WriteOutcome> AISettings::storeField(QString value, LLMField field, LLMVendor vendor)
{
    using Outcome = KeychainStore::WriteOutcome;
    const QString trimmed = value.trimmed();
    Outcome stored = Outcome::stored;
    if (field.isSecret) {
        // The settings may be destroyed during the wait. The outcome is then still returned, but
        // no member may be touched.
        QPointer<AISettings> self(this);
        const QString secretAccount = account(vendor, field.id);
        // Numbers start at 1 for each account, so 0, which a lookup gives for an unknown account,
        // means no write yet.
        const quint64 write = ++m_secretWrites[secretAccount];
        ++m_writesInFlight[secretAccount];
        auto task = m_keychain->writeOutcomeAsync(secretAccount, trimmed);
        const Outcome written = co_await task;
        if (!self) co_return written;
        // An account leaves the table when its last write ends: two overlapping writes count 2,
        // then 1, then the entry goes. hasSecretWritesInFlight and noteUnstoredAtQuit go by the
        // entries, not the counts, so a leftover zero would look like a pending write.
        if (--m_writesInFlight[secretAccount] <= 0) m_writesInFlight.remove(secretAccount);
        if (written != Outcome::stored) {
            log(LogCategory::settings)
                .error("AISettings.setField: could not store the secret field {} of {}", pub(field.id),
                       pub(vendor.rawValue()));
        }
        // Only the newest write says how storing ended, but for one the
        // keyring did not answer: the newer ones wait behind it, and that is
        // news now, not a time-out later.
        const bool newest = m_secretWrites.value(secretAccount) == write;
        // With writes 1 and 2 under way, an end of write 1 as stored or refused is passed over,
        // because write 2 decides. An unanswered write 1 is recorded at once, and write 2 replaces
        // that when it ends.
        if (newest || written == Outcome::unanswered) noteSecretOutcome(secretAccount, write, written);
        // Started without being awaited, so the caller hears "unanswered" now while the retries go
        // on. An older write is not pursued, as its value has been superseded.
        if (newest && written == Outcome::unanswered) finishUnanswered(secretAccount, trimmed, write);
        stored = written;
    } else if (trimmed.isEmpty()) {
        m_preferences->remove(fieldKey(vendor, field));
    } else {
        m_preferences->setValue(fieldKey(vendor, field), trimmed);
    }
    Q_EMIT configurationChanged();
    co_return stored;
}

void AISettings::noteSecretOutcome(const QString& account, quint64 write, KeychainStore::WriteOutcome outcome)
{
    // An equal number passes on purpose: finishUnanswered reports under the number of the write it
    // sees through, so write 3 can be recorded first as unanswered and later as stored. A late end
    // of write 2 is dropped.
    if (write < m_recordedWrite.value(account)) return;
    m_recordedWrite.insert(account, write);
    if (outcome == KeychainStore::WriteOutcome::stored)
        m_unsavedSecrets.remove(account);
    else
        m_unsavedSecrets.insert(account, outcome);
    // Saved before the signal, so a slot finds both the table and the note in the preferences up
    // to date.
    saveUnstoredNote();
    Q_EMIT secretOutcomeChanged(account, outcome);
}

// Writes account names, not the secrets themselves. Each call replaces the whole note, so accounts
// passed as extra stay in it just until the next call that leaves them out.
void AISettings::saveUnstoredNote(const QSet<QString>& alsoUnstored)
{
    QSet<QString> accounts = alsoUnstored;
    for (auto it = m_unsavedSecrets.begin(); it != m_unsavedSecrets.end(); ++it) accounts.insert(it.key());
    QStringList sorted(accounts.begin(), accounts.end());
    // A set has no fixed order; without sorting, the same accounts could compare as different
    // below and be written again.
    sorted.sort();
    const QString key = QString::fromLatin1(PreferenceKeys::aiUnstoredSecrets);
    // Only a change is written: a stored key, as most are, leaves the file alone.
    if (sorted == m_preferences->stringListValue(key).value_or(QStringList())) return;
    if (sorted.isEmpty())
        m_preferences->remove(key);
    else
        m_preferences->setValue(key, sorted);
}

// Lists the vendors in the order of allCases, each name once even if several of its secrets were
// lost. Failures from the present run have other outcomes and do not count.
QStringList AISettings::vendorsWithKeysLostAtQuit() const
{
    QStringList names;
    for (const LLMVendor vendor : LLMVendor::allCases())
        for (const LLMField& field : vendor.fields())
            if (field.isSecret
                && m_unsavedSecrets.value(account(vendor, field.id)) == KeychainStore::WriteOutcome::lostAtQuit
                && !names.contains(vendor.displayName()))
                names.append(vendor.displayName());
    return names;
}

// A write that ends after the first call makes noteSecretOutcome save the note anew without the
// accounts still in flight; calling this again puts them back.
void AISettings::noteUnstoredAtQuit()
{
    QSet<QString> inFlight;
    for (auto it = m_writesInFlight.begin(); it != m_writesInFlight.end(); ++it) inFlight.insert(it.key());
    saveUnstoredNote(inFlight);
    // Joins the recorded failures to the writes in flight for the log; saveUnstoredNote has
    // already added them to the note by itself.
    for (auto it = m_unsavedSecrets.begin(); it != m_unsavedSecrets.end(); ++it) inFlight.insert(it.key());
    if (inFlight.isEmpty()) return;
    QStringList names(inFlight.begin(), inFlight.end());
    names.sort();
    // A quit notes them before its last save and again as it ends: said once.
    if (std::exchange(m_notedAtQuit, names) == names) return;
    log(LogCategory::settings)
        .error("AISettings: quitting before the keyring stored {}; the next start tells the user",
               names.join(QStringLiteral(", ")));
}

// Takes its arguments by value because it outlives the storeField call that starts it. It ends
// with a recorded outcome, or silently when the settings are gone or a newer write of the account
// exists.
QCoro::Task<void> AISettings::finishUnanswered(QString account, QString value, quint64 write)
{
    using Outcome = KeychainStore::WriteOutcome;
    QPointer<AISettings> self(this);
    const KeychainStore keychain = *m_keychain;
    // Has to be asked after every wait, before self is used or the value is written again;
    // otherwise an old value could overwrite one typed later.
    const auto overtaken = [&self, &account, write] { return !self || self->m_secretWrites.value(account) != write; };
    while (true) {
        auto lookup = [keychain, account] { return keychain.lookup(account); };
        auto reading = runWaiting(std::move(lookup));
        const auto held = co_await reading;
        if (overtaken()) co_return;
        std::optional<Outcome> outcome;
        if (held) {
            // An absent entry compares as an empty string, so a removal (empty value) counts as
            // stored once the keyring holds nothing for the account.
            if (held->value_or(QString()) == value) {
                outcome = Outcome::stored;
            } else {
                // It answers again, without the value: the write never reached it.
                auto again = keychain.writeOutcomeAsync(account, value);
                const Outcome written = co_await again;
                if (overtaken()) co_return;
                // If the second write goes unanswered too, the outcome stays empty and the loop
                // starts over with a fresh lookup.
                if (written != Outcome::unanswered) outcome = written;
            }
        } else if (held.error().kind == platform::SecretError::Kind::locked) {
            // A locked keyring has answered, so the waiting ends here; the value stays among the
            // unsaved secrets until a later write stores it.
            outcome = Outcome::locked;
        } else if (held.error().kind != platform::SecretError::Kind::noAnswer) {
            // Any failure other than locked or silent is taken as final. A silent keyring leaves
            // the outcome empty and is asked again.
            outcome = Outcome::refused;
        }
        if (outcome) {
            log(LogCategory::settings)
                .notice("AISettings: the keyring answers again; the secret {} is {}", account,
                        pub(*outcome == Outcome::stored ? QStringLiteral("stored") : QStringLiteral("not stored")));
            self->noteSecretOutcome(account, write, *outcome);
            // The engine had not seen it stored.
            if (*outcome == Outcome::stored) Q_EMIT self->configurationChanged();
            co_return;
        }
        // A keyring that does not answer holds each call for its time-out
        // (25 s); one whose calls end unanswered at once is not asked in a spin.
        co_await sleepFor(std::chrono::seconds(1));
        if (overtaken()) co_return;
    }
}

QHash<QString, QString> AISettings::plainFieldValues(LLMVendor vendor) const
{
    QHash<QString, QString> values;
    for (const LLMField& field : vendor.fields())
        if (!field.isSecret)
            values.insert(field.id, m_preferences->stringValue(fieldKey(vendor, field)).value_or(QString()));
    // The chosen model is stored under a key of its own, not under fieldKey, so it is put in last
    // and replaces whatever the loop found for "model".
    if (vendor == LLMVendor::ollama) values.insert(QStringLiteral("model"), m_ollamaModel);
    return values;
}

QCoro::Task<QHash<QString, QString>> AISettings::fieldValues(LLMVendor vendor) const
{
    auto task = readSecrets(vendor, false);
    const auto values = co_await task;
    // Dereferencing is sound because readSecrets, called with false, turns every failed lookup
    // into an empty string and returns no error.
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
    // Preferences are read here, before the wait and on the calling thread. The work below gets
    // copies and uses no member, so it does not depend on the settings staying alive.
    QHash<QString, QString> values = plainFieldValues(vendor);
    QStringList secretIds;
    for (const LLMField& field : vendor.fields())
        if (field.isSecret) secretIds.append(field.id);
    // A vendor without secret fields gets its values without the keyring being touched, so a
    // locked or silent one cannot hold it up.
    if (!secretIds.isEmpty()) {
        const KeychainStore keychain = *m_keychain;
        auto work = [keychain, vendor, secretIds, failOnKeyring]() -> Result {
            QHash<QString, QString> read;
            for (const QString& id : secretIds) {
                // A failure reads as no value, unless the caller wants to know.
                const auto stored = keychain.lookup(account(vendor, id));
                // The first failure ends the whole read, so the caller gets either all the secrets
                // or an error, not a partial set. An entry that is merely absent is no failure and
                // reads as empty in both modes.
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
    // The signal makes the engine rebuild its provider, this time with the secrets readable. Other
    // outcomes change nothing that could be read, so they are just returned.
    if (self && outcome == KeychainStore::UnlockOutcome::unlocked) Q_EMIT self->configurationChanged();
    co_return outcome;
}

}  // namespace quilo
