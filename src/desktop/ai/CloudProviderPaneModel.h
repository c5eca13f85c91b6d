#pragma once

#include "desktop/ai/AIEngine.h"
#include "desktop/ai/AISettings.h"
#include "desktop/ai/EngineTestState.h"

#include <QHash>
#include <QObject>
#include <QSet>

namespace quilo {

// The state of the cloud vendor form: the vendor shown, the form's values,
// which vendors have a usable stored configuration (for the picker's check
// marks), and the test. Every edit is stored at once, except an address field
// of the vendor in use: a half-typed host must not receive the engine's
// requests, so that value is stored when editing ends (or before a test).
// Secrets are read and written off the main thread. Main thread.
class CloudProviderPaneModel : public QObject {
    Q_OBJECT
public:
    CloudProviderPaneModel(AISettings& settings, AIEngine& engine, EngineTestState& testState, LLMVendor vendor,
                           QObject* parent = nullptr);

    LLMVendor vendor() const { return m_vendor; }
    // Clears the test result and reloads the form; the chosen vendor stays.
    void setVendor(LLMVendor vendor);

    QString value(const QString& fieldId) const { return m_values.value(fieldId); }
    const QHash<QString, QString>& values() const { return m_values; }
    // Replaces the form's values with what is stored for the vendor: the plain
    // fields at once, the secrets when the keyring answers (which can take long).
    // A field typed into meanwhile keeps what was typed.
    QCoro::Task<void> loadValues();
    // The pane appears: the plain fields show at once; a locked keyring is
    // asked to unlock, once; then the stored secrets and the picker's marks
    // are read (never asking again).
    QCoro::Task<void> open();

    // Stores at every keystroke; a locked keyring is not asked to unlock then.
    void editField(const LLMField& field, const QString& text);
    // The user is done with a field: a secret that a locked keyring refused
    // asks it to unlock, once, and is stored when it is.
    void finishEditing(const LLMField& field);
    bool storesWhenEditingEnds(const LLMField& field) const;

    bool canTest() const;
    bool isInUse() const;
    void runTest();

    // "OpenAI (Recommended) ✓": the name, the recommendation, and the check
    // mark when the stored configuration can make a provider.
    QString vendorLabel(LLMVendor vendor) const;
    // The same as a screen reader says it: "OpenAI (Recommended), set up".
    QString vendorSaid(LLMVendor vendor) const;
    // Reads every cloud vendor's stored configuration (off the main thread).
    // Done when the pane appears; afterwards the form's own stored edits update
    // the mark of its vendor without reading the keyring again.
    QCoro::Task<void> refreshLabels();

    // Why a secret could not be stored (a locked keyring, no usable Secret
    // Service), or that the keyring has not answered yet; empty when fine.
    QString keyringProblem() const { return m_keyringProblem; }
    bool hasWritesInFlight() const { return m_writesInFlight > 0; }

    EngineTestState& testState() const { return *m_testState; }

Q_SIGNALS:
    void vendorChanged();
    void valuesChanged();
    void labelsChanged();
    void keyringProblemChanged();
    void writesSettled();

private:
    void store(const LLMField& field, const QString& text, LLMVendor vendor);
    void noteStored(LLMVendor vendor);
    // Records how the newest write of a secret (vendor and field) ended, and the message it calls for.
    void noteSecretOutcome(const QString& key, KeychainStore::WriteOutcome outcome);
    void recordSecretOutcome(const QString& key, KeychainStore::WriteOutcome outcome);
    // A secret of the vendor whose newest write did not store it (yet).
    bool hasUnsavedSecret(LLMVendor vendor) const;
    QCoro::Task<void> settleWrites();
    // loadValues, keeping every field typed into after edit number `edits`.
    QCoro::Task<void> loadSince(quint64 edits);
    QCoro::Task<void> finishSecret(LLMField field);
    // Before a test: the form's writes landed, and a secret a locked keyring
    // refused is stored once the user unlocks it; else the test's outcome.
    QCoro::Task<std::optional<ConnectionTest>> prepareTest();
    void updateProblem();

    AISettings* m_settings;
    AIEngine* m_engine;
    EngineTestState* m_testState;
    LLMVendor m_vendor;
    QHash<QString, QString> m_values;
    QHash<QString, quint64> m_fieldEdits;   // the edit count at each field's last edit
    QHash<QString, quint64> m_newestWrite;  // per vendor and field: the number of the newest write
    quint64 m_writes = 0;
    QSet<QString> m_failedSecrets;          // vendor and field of secrets whose newest write failed
    QSet<QString> m_unansweredSecrets;      // of those, the ones the keyring has not answered yet
    QSet<QString> m_lockedSecrets;          // of those, the ones a locked keyring refused
    QSet<QString> m_lostSecrets;            // of those, the ones an earlier run quit before storing
    QHash<QString, int> m_secretsInFlight;  // per vendor and field: writes not ended yet
    QSet<QString> m_slowSecrets;            // of those, the ones waiting longer than a moment
    bool m_lockedOnOpen = false;            // the user declined to unlock when the pane appeared
    QSet<QString> m_pending;                // address fields waiting for the end of editing
    QSet<LLMVendor> m_usable;
    quint64 m_edits = 0;
    int m_writesInFlight = 0;
    bool m_refreshing = false;
    bool m_refreshAgain = false;
    QString m_keyringProblem;
};

}  // namespace quilo
