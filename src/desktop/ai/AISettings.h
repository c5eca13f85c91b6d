#pragma once

#include "desktop/ai/KeychainStore.h"
#include "intelligence/LLMVendor.h"
#include "platform/prefs/Preferences.h"

#include <QHash>
#include <QObject>
#include <QSet>

namespace quilo {

// The chosen polishing engine, the chosen Ollama model and every vendor's
// field values. Plain values live in the preferences, secret ones only in the
// keyring. Every change is stored first and then announced through
// `configurationChanged`, on which the engine facade rebuilds its provider.
// Main thread only.
class AISettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString vendorRawValue READ vendorRawValue NOTIFY vendorChanged)
    Q_PROPERTY(QString ollamaModel READ ollamaModel WRITE setOllamaModel NOTIFY ollamaModelChanged)
public:
    static constexpr const char* kVendorKey = "quilo.ai.vendor";
    static constexpr const char* kOllamaModelKey = "quilo.ai.ollamaModel";

    AISettings(platform::Preferences& preferences, KeychainStore& keychain, QObject* parent = nullptr);
    // Where the plain values live.
    platform::Preferences& preferences() const { return *m_preferences; }
    static AISettings& shared();

    std::optional<LLMVendor> vendor() const { return m_vendor; }
    QString vendorRawValue() const { return m_vendor ? m_vendor->rawValue() : QString(); }
    void setVendor(std::optional<LLMVendor> vendor);

    QString ollamaModel() const { return m_ollamaModel; }
    void setOllamaModel(const QString& model);

    // Stores one field (trimmed; blank removes it). False when a secret could
    // not be written to the keyring; the failure is logged and nothing is
    // stored anywhere else.
    QCoro::Task<bool> setField(QString value, LLMField field, LLMVendor vendor);
    // The same, saying how a secret's write ended (a plain field is stored).
    // When the keyring did not answer the newest write of a secret, the
    // settings see it through, however long that takes while the program
    // runs: once the keyring answers again, the value is written again unless
    // it holds it already (a stopped keyring never got the write: the client
    // gave up at its first call), and how that ended is recorded (see
    // unsavedSecrets) and, when stored, announced as a change.
    QCoro::Task<KeychainStore::WriteOutcome> storeField(QString value, LLMField field, LLMVendor vendor);
    // The secrets whose newest write has not stored the value, by account,
    // with how it ended: unanswered (still being seen through), refused or
    // locked. Kept as long as the settings live, so that a pane opened later
    // tells what an earlier one, closed meanwhile, could not.
    // A value typed before the last quit that the keyring had not stored by
    // then counts as `lostAtQuit` until a newer one is stored.
    const QHash<QString, KeychainStore::WriteOutcome>& unsavedSecrets() const { return m_unsavedSecrets; }
    // A write of a secret has been asked for and has not ended yet.
    bool hasSecretWritesInFlight() const { return !m_writesInFlight.isEmpty(); }
    // The program quits: every secret whose newest value is not known to be
    // stored (a write under way, unanswered, refused) is noted by its account
    // name, so that the next start tells the user rather than showing the
    // keyring's earlier value as if it were the one typed. Called before the
    // quit's last save of the preferences, and again as the program ends.
    void noteUnstoredAtQuit();
    // The names of the vendors with a secret that an earlier run quit before storing.
    QStringList vendorsWithKeysLostAtQuit() const;
    // Every field of the vendor (empty when unset); Ollama's "model" is the chosen model.
    QCoro::Task<QHash<QString, QString>> fieldValues(LLMVendor vendor) const;
    // The same, but a keyring that cannot be read (locked, silent, missing) is an error.
    QCoro::Task<std::expected<QHash<QString, QString>, platform::SecretError>> readFieldValues(LLMVendor vendor) const;
    // Asks once to unlock the keyring (see KeychainStore::unlockAsync); once
    // it is unlocked, the stored secrets count again: announced as a change.
    QCoro::Task<KeychainStore::UnlockOutcome> unlockKeyring();
    // The fields that are not secret, read at once (no keyring involved).
    QHash<QString, QString> plainFieldValues(LLMVendor vendor) const;

    // Exactly one of the raw values, else none.
    static std::optional<LLMVendor> parseVendor(const QString& rawValue);
    static QString fieldKey(LLMVendor vendor, const LLMField& field);
    static QString account(LLMVendor vendor, const QString& fieldId);

    KeychainStore& keychain() const { return *m_keychain; }

Q_SIGNALS:
    void vendorChanged();
    void ollamaModelChanged();
    // The vendor, a field or the Ollama model changed (and is stored).
    void configurationChanged();
    // How the newest write of the secret of `account` ended changed (see unsavedSecrets).
    void secretOutcomeChanged(const QString& account, quilo::KeychainStore::WriteOutcome outcome);

private:
    QCoro::Task<std::expected<QHash<QString, QString>, platform::SecretError>> readSecrets(LLMVendor vendor,
                                                                                           bool failOnKeyring) const;

    // Records how write number `write` of a secret ended, unless a newer one's end is recorded.
    void noteSecretOutcome(const QString& account, quint64 write, KeychainStore::WriteOutcome outcome);
    // Sees an unanswered write through once the keyring answers (see storeField).
    QCoro::Task<void> finishUnanswered(QString account, QString value, quint64 write);

    // Keeps the accounts noted for the next start in step with m_unsavedSecrets
    // (and `alsoUnstored`).
    void saveUnstoredNote(const QSet<QString>& alsoUnstored = {});

    platform::Preferences* m_preferences;
    KeychainStore* m_keychain;
    std::optional<LLMVendor> m_vendor;
    QString m_ollamaModel;
    QHash<QString, quint64> m_secretWrites;   // per account: the number of its newest write
    QHash<QString, quint64> m_recordedWrite;  // per account: the write whose end is recorded
    QHash<QString, KeychainStore::WriteOutcome> m_unsavedSecrets;
    QHash<QString, int> m_writesInFlight;  // per account: writes asked for and not ended
    QStringList m_notedAtQuit;             // the accounts the log has said a quit leaves unstored
};

}  // namespace quilo
