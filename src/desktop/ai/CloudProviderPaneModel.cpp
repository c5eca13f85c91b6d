#include "desktop/ai/CloudProviderPaneModel.h"

#include "core/Async.h"
#include "desktop/text/Strings.h"

#include <QPointer>
#include <QTimer>

namespace quilo {

namespace {
bool isAddressField(const LLMField& field)
{
    return field.id == QLatin1String("baseURL") || field.id == QLatin1String("endpoint");
}

QString writeKey(LLMVendor vendor, const LLMField& field) { return vendor.rawValue() + QLatin1Char('.') + field.id; }

// The write key of a secret's keyring account ("ai." and the write key).
QString writeKeyOfAccount(const QString& account) { return account.mid(3); }

// How long a secret's write may take before the pane says the keyring does not answer.
constexpr std::chrono::milliseconds kSlowKeyring{1500};
}  // namespace

CloudProviderPaneModel::CloudProviderPaneModel(AISettings& settings, AIEngine& engine, EngineTestState& testState,
                                               LLMVendor vendor, QObject* parent)
    : QObject(parent), m_settings(&settings), m_engine(&engine), m_testState(&testState), m_vendor(vendor)
{
    // How secrets were stored is the settings' to know, not this pane's: a
    // key typed into a pane closed since may still be waiting for the keyring,
    // or may not have been stored at all.
    const QHash<QString, KeychainStore::WriteOutcome>& unsaved = settings.unsavedSecrets();
    for (auto it = unsaved.begin(); it != unsaved.end(); ++it)
        recordSecretOutcome(writeKeyOfAccount(it.key()), it.value());
    updateProblem();
    connect(&settings, &AISettings::secretOutcomeChanged, this,
            [this](const QString& account, KeychainStore::WriteOutcome outcome) {
                const QString key = writeKeyOfAccount(account);
                noteSecretOutcome(key, outcome);
                if (key.startsWith(m_vendor.rawValue() + QLatin1Char('.'))) noteStored(m_vendor);
            });
}

void CloudProviderPaneModel::setVendor(LLMVendor vendor)
{
    if (vendor == m_vendor) return;
    // What was typed into an address field of the old vendor is kept.
    for (const LLMField& field : m_vendor.fields())
        if (m_pending.contains(field.id)) store(field, m_values.value(field.id), m_vendor);
    m_pending.clear();
    m_vendor = vendor;
    m_testState->setTestResult(std::nullopt);
    m_values.clear();
    m_fieldEdits.clear();
    Q_EMIT vendorChanged();
    Q_EMIT valuesChanged();
    loadValues();
}

QCoro::Task<void> CloudProviderPaneModel::open()
{
    QPointer<CloudProviderPaneModel> self(this);
    // Typing while the user answers the prompt is kept.
    const quint64 edits = m_edits;
    const QHash<QString, QString> plain = m_settings->plainFieldValues(m_vendor);
    for (const LLMField& field : m_vendor.fields())
        if (!field.isSecret && m_fieldEdits.value(field.id, 0) <= edits)
            m_values.insert(field.id, plain.value(field.id));
    Q_EMIT valuesChanged();
    auto unlock = m_settings->unlockKeyring();
    const KeychainStore::UnlockOutcome outcome = co_await unlock;
    if (!self) co_return;
    m_lockedOnOpen = outcome == KeychainStore::UnlockOutcome::locked;
    updateProblem();
    loadSince(edits);
    refreshLabels();
}

QCoro::Task<void> CloudProviderPaneModel::loadValues() { return loadSince(m_edits); }

QCoro::Task<void> CloudProviderPaneModel::loadSince(quint64 edits)
{
    QPointer<CloudProviderPaneModel> self(this);
    const LLMVendor vendor = m_vendor;
    // Typing since the read started wins over what was stored before it.
    const auto untouched = [this, edits](const QString& id) { return m_fieldEdits.value(id, 0) <= edits; };
    // The plain fields need no keyring: shown at once, even while it does not answer.
    const QHash<QString, QString> plain = m_settings->plainFieldValues(vendor);
    bool secrets = false;
    for (const LLMField& field : vendor.fields()) {
        if (field.isSecret) {
            secrets = true;
            if (!m_values.contains(field.id)) m_values.insert(field.id, QString());
        } else if (untouched(field.id)) {
            m_values.insert(field.id, plain.value(field.id));
        }
    }
    Q_EMIT valuesChanged();
    if (!secrets) co_return;
    auto task = m_settings->fieldValues(vendor);
    const QHash<QString, QString> loaded = co_await task;
    if (!self || m_vendor != vendor) co_return;
    for (const LLMField& field : vendor.fields())
        if (field.isSecret && untouched(field.id)) m_values.insert(field.id, loaded.value(field.id));
    Q_EMIT valuesChanged();
}

bool CloudProviderPaneModel::storesWhenEditingEnds(const LLMField& field) const
{
    return isAddressField(field) && m_settings->vendor() == m_vendor;
}

void CloudProviderPaneModel::editField(const LLMField& field, const QString& text)
{
    ++m_edits;
    m_fieldEdits.insert(field.id, m_edits);
    m_values.insert(field.id, text);
    Q_EMIT valuesChanged();
    if (storesWhenEditingEnds(field)) {
        m_pending.insert(field.id);
        return;
    }
    store(field, text, m_vendor);
}

void CloudProviderPaneModel::finishEditing(const LLMField& field)
{
    if (m_pending.remove(field.id)) {
        store(field, m_values.value(field.id), m_vendor);
        return;
    }
    if (field.isSecret) finishSecret(field);
}

QCoro::Task<void> CloudProviderPaneModel::finishSecret(LLMField field)
{
    QPointer<CloudProviderPaneModel> self(this);
    const LLMVendor vendor = m_vendor;
    while (self && m_writesInFlight > 0) co_await nextEmission(this, &CloudProviderPaneModel::writesSettled);
    if (!self || m_vendor != vendor || !m_lockedSecrets.contains(writeKey(vendor, field))) co_return;
    auto unlock = m_settings->unlockKeyring();
    const KeychainStore::UnlockOutcome outcome = co_await unlock;
    if (!self || m_vendor != vendor) co_return;
    if (outcome == KeychainStore::UnlockOutcome::unlocked || outcome == KeychainStore::UnlockOutcome::open)
        store(field, m_values.value(field.id), vendor);
}

void CloudProviderPaneModel::store(const LLMField& field, const QString& text, LLMVendor vendor)
{
    ++m_writesInFlight;
    const quint64 number = ++m_writes;
    const QString key = writeKey(vendor, field);
    m_newestWrite.insert(key, number);
    QPointer<CloudProviderPaneModel> self(this);
    if (field.isSecret) {
        // Until the keyring has it, what it holds is not what was typed: no
        // check mark, and a word when the answer is slow to come.
        ++m_secretsInFlight[key];
        if (m_usable.remove(vendor)) Q_EMIT labelsChanged();
        QTimer::singleShot(kSlowKeyring, this, [this, key, number] {
            if (!m_secretsInFlight.contains(key) || m_newestWrite.value(key) != number) return;
            m_slowSecrets.insert(key);
            updateProblem();
        });
    }
    // How a secret's write ended comes from the settings (secretOutcomeChanged),
    // which see a write the keyring did not answer through to its end.
    auto run = [](QPointer<CloudProviderPaneModel> self, AISettings* settings, LLMField field, QString text,
                  LLMVendor vendor, quint64 number) -> QCoro::Task<void> {
        auto task = settings->storeField(text, field, vendor);
        co_await task;
        if (!self) co_return;
        const QString key = writeKey(vendor, field);
        // Writes of one key may end in any order: the last to end settles its mark.
        bool settled = false;
        if (field.isSecret && --self->m_secretsInFlight[key] <= 0) {
            self->m_secretsInFlight.remove(key);
            if (self->m_slowSecrets.remove(key)) self->updateProblem();
            settled = true;
        }
        const bool newest = self->m_newestWrite.value(key) == number;
        if ((newest || settled) && vendor == self->m_vendor) self->noteStored(vendor);
        if (--self->m_writesInFlight == 0) Q_EMIT self->writesSettled();
    };
    run(self, m_settings, field, text, vendor, number);
}

void CloudProviderPaneModel::noteSecretOutcome(const QString& key, KeychainStore::WriteOutcome outcome)
{
    recordSecretOutcome(key, outcome);
    updateProblem();
}

void CloudProviderPaneModel::recordSecretOutcome(const QString& key, KeychainStore::WriteOutcome outcome)
{
    using Outcome = KeychainStore::WriteOutcome;
    if (outcome == Outcome::stored) {
        m_failedSecrets.remove(key);
        m_lockedOnOpen = false;  // the keyring is open now
    } else {
        m_failedSecrets.insert(key);
    }
    if (outcome == Outcome::unanswered)
        m_unansweredSecrets.insert(key);
    else
        m_unansweredSecrets.remove(key);
    if (outcome == Outcome::locked)
        m_lockedSecrets.insert(key);
    else
        m_lockedSecrets.remove(key);
    if (outcome == Outcome::lostAtQuit)
        m_lostSecrets.insert(key);
    else
        m_lostSecrets.remove(key);
}

void CloudProviderPaneModel::updateProblem()
{
    QString problem;
    if (!m_unansweredSecrets.isEmpty() || !m_slowSecrets.isEmpty())
        problem = uiText("ai_keyring_no_answer");
    else if (!m_lockedSecrets.isEmpty() || m_lockedOnOpen)
        problem = uiText("ai_keyring_locked");
    else if (!m_lostSecrets.isEmpty())
        problem = uiText("ai_keyring_lost_at_quit");
    else if (!m_failedSecrets.isEmpty())
        problem = uiText("ai_keyring_unavailable");
    if (problem == m_keyringProblem) return;
    m_keyringProblem = problem;
    Q_EMIT keyringProblemChanged();
}

void CloudProviderPaneModel::noteStored(LLMVendor vendor)
{
    // What was just stored is the form, trimmed: no need to ask the keyring again
    // (a locked one would ask the user to unlock it at every keystroke).
    if (!m_pending.isEmpty()) return;
    QHash<QString, QString> stored;
    for (auto it = m_values.begin(); it != m_values.end(); ++it) stored.insert(it.key(), it.value().trimmed());
    // A secret the keyring refused is not stored, whatever the form shows;
    // one it has not answered for yet is not known to be.
    for (const LLMField& field : vendor.fields())
        if (m_failedSecrets.contains(writeKey(vendor, field)) || m_secretsInFlight.contains(writeKey(vendor, field)))
            stored.remove(field.id);
    const bool usable =
        LLMProvider::make(vendor, stored.value(QStringLiteral("apiKey")), stored, GenerationProfile::lowLatency)
            .has_value();
    if (usable == m_usable.contains(vendor)) return;
    if (usable)
        m_usable.insert(vendor);
    else
        m_usable.remove(vendor);
    Q_EMIT labelsChanged();
}

QCoro::Task<void> CloudProviderPaneModel::settleWrites()
{
    QPointer<CloudProviderPaneModel> self(this);
    for (const LLMField& field : m_vendor.fields())
        if (m_pending.contains(field.id)) store(field, m_values.value(field.id), m_vendor);
    m_pending.clear();
    while (self && m_writesInFlight > 0) co_await nextEmission(this, &CloudProviderPaneModel::writesSettled);
}

bool CloudProviderPaneModel::canTest() const
{
    return LLMProvider::make(m_vendor, m_values.value(QStringLiteral("apiKey")), m_values,
                             GenerationProfile::lowLatency)
        .has_value();
}

bool CloudProviderPaneModel::isInUse() const { return m_settings->vendor() == m_vendor && m_engine->isConfigured(); }

void CloudProviderPaneModel::runTest()
{
    QPointer<CloudProviderPaneModel> self(this);
    // The test reads the stored values: let this form's writes land first,
    // within the time the test gives the keyring.
    const std::chrono::milliseconds wait = m_engine->keyringWait();
    auto before = [self, wait]() -> QCoro::Task<std::optional<ConnectionTest>> {
        if (!self) co_return std::nullopt;
        const bool locked = !self->m_lockedSecrets.isEmpty();
        auto prepared = awaitWithin(self->prepareTest(), wait);
        const std::optional<std::optional<ConnectionTest>> outcome = co_await prepared;
        if (outcome) co_return *outcome;
        // An unlock prompt left unanswered, or a keyring that does not answer.
        co_return AIEngine::keyringFailure(locked ? platform::SecretError::Kind::locked
                                                  : platform::SecretError::Kind::noAnswer);
    };
    startConnectionTest(m_vendor, *m_testState, *m_settings, *m_engine, std::move(before));
}

QCoro::Task<std::optional<ConnectionTest>> CloudProviderPaneModel::prepareTest()
{
    QPointer<CloudProviderPaneModel> self(this);
    const LLMVendor vendor = m_vendor;
    auto settle = settleWrites();
    co_await settle;
    if (!self) co_return std::nullopt;
    QList<LLMField> refused;
    for (const LLMField& field : vendor.fields())
        if (m_lockedSecrets.contains(writeKey(vendor, field))) refused.append(field);
    if (refused.isEmpty()) co_return std::nullopt;
    // The test is a thing the user does: ask once, then store what was typed.
    auto unlock = m_settings->unlockKeyring();
    const KeychainStore::UnlockOutcome outcome = co_await unlock;
    using U = KeychainStore::UnlockOutcome;
    if (outcome == U::locked) co_return AIEngine::keyringFailure(platform::SecretError::Kind::locked);
    if (outcome == U::unanswered) co_return AIEngine::keyringFailure(platform::SecretError::Kind::noAnswer);
    if (outcome == U::unavailable) co_return AIEngine::keyringFailure(platform::SecretError::Kind::unavailable);
    if (!self) co_return std::nullopt;
    for (const LLMField& field : refused) store(field, m_values.value(field.id), vendor);
    auto stored = settleWrites();
    co_await stored;
    co_return std::nullopt;
}

bool CloudProviderPaneModel::hasUnsavedSecret(LLMVendor vendor) const
{
    const QString prefix = vendor.rawValue() + QLatin1Char('.');
    for (const QString& key : m_failedSecrets)
        if (key.startsWith(prefix)) return true;
    for (auto it = m_secretsInFlight.begin(); it != m_secretsInFlight.end(); ++it)
        if (it.key().startsWith(prefix)) return true;
    return false;
}

namespace {
QString recommendedName(LLMVendor vendor)
{
    QString name = vendor.displayName();
    if (vendor == LLMVendor::openAI) name += QStringLiteral(" (") + uiText("ai_recommended") + QLatin1Char(')');
    return name;
}
}  // namespace

QString CloudProviderPaneModel::vendorLabel(LLMVendor vendor) const
{
    QString label = recommendedName(vendor);
    if (m_usable.contains(vendor)) label += QStringLiteral(" \u2713");
    return label;
}

QString CloudProviderPaneModel::vendorSaid(LLMVendor vendor) const
{
    return m_usable.contains(vendor) ? uiTextArg("ai_vendor_set_up_name", {recommendedName(vendor)})
                                     : recommendedName(vendor);
}

QCoro::Task<void> CloudProviderPaneModel::refreshLabels()
{
    // One reading at a time; changes meanwhile make one more pass.
    if (m_refreshing) {
        m_refreshAgain = true;
        co_return;
    }
    m_refreshing = true;
    QPointer<CloudProviderPaneModel> self(this);
    AISettings* settings = m_settings;
    // One question first: a locked keyring asks the user to unlock it at every
    // read, and there is no point asking fourteen times.
    const KeychainStore keychain = settings->keychain();
    auto probe = [keychain] {
        return keychain.lookup(AISettings::account(LLMVendor::anthropic, QStringLiteral("apiKey"))).has_value();
    };
    auto probeTask = runWaiting(std::move(probe));
    const bool keyringUsable = co_await probeTask;
    if (!self) co_return;
    if (!keyringUsable) {
        m_refreshing = false;
        co_return;
    }
    do {
        m_refreshAgain = false;
        QSet<LLMVendor> usable;
        for (const LLMVendor vendor : LLMVendor::cloudVendors()) {
            auto task = settings->fieldValues(vendor);
            const QHash<QString, QString> fields = co_await task;
            if (!self) co_return;
            // What the keyring holds for a vendor whose newest key it has not
            // stored is not what the user typed: no tick for it.
            if (hasUnsavedSecret(vendor)) continue;
            if (LLMProvider::make(vendor, fields.value(QStringLiteral("apiKey")), fields,
                                  GenerationProfile::lowLatency))
                usable.insert(vendor);
        }
        if (usable != m_usable) {
            m_usable = std::move(usable);
            Q_EMIT labelsChanged();
        }
    } while (m_refreshAgain);
    m_refreshing = false;
}

}  // namespace quilo
