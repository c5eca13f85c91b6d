/*
 * Keeps one language-model provider in step with the stored settings and sends rewrite requests
 * through it. A settings change runs reconfigure, which may first unlock the keyring, then builds
 * a provider from the stored fields and hands it to apply, where the properties are updated and
 * announced. polish wraps an instruction in fixed rules and passes it to generate, which fails at
 * once without a provider and otherwise translates adapter errors through message. testConnection
 * builds a provider of its own and leaves the held one alone. Since reconfigure can be overtaken
 * while it waits, it checks after each wait that it is still the newest run.
 */
#include "desktop/ai/AIEngine.h"

#include "core/Async.h"
#include "core/Log.h"
#include "desktop/ai/OnDeviceModelTexts.h"
#include "desktop/text/Strings.h"
#include "intelligence/AppleIntelligenceAdapter.h"

#include <QPointer>
#include <algorithm>

namespace quilo {

namespace {

// The model's answer is handed back by generate as it comes, with nothing stripped, so these rules
// are what keeps preambles, quotes and code fences out of the result.
const QString kRules = QStringLiteral(
    "Rules:\n"
    "- Reply with the rewritten text only. No preamble, no commentary, no quotes, no code fences.\n"
    "- Keep the original language. Never translate.\n"
    "- Preserve the speaker's meaning and intent. Do not add facts or invent details.\n"
    "- If the text needs no changes, return it unchanged.");

}  // namespace

QString AIEngineError::description() const
{
    switch (kind) {
    case Kind::requestFailed: return message;
    case Kind::notConfigured: return uiText("ai_not_configured");
    case Kind::refused: return uiText("ai_request_refused");
    }
    return message;
}

// The settings are held, not owned, and have to outlive the engine. The first rebuild starts here:
// without a chosen vendor it finishes inside the constructor, otherwise the engine may stay
// unconfigured until the fields have been read.
AIEngine::AIEngine(AISettings& settings, QObject* parent) : QObject(parent), m_settings(&settings)
{
    connect(&settings, &AISettings::configurationChanged, this, [this] { reconfigure(); });
    reconfigure();
}

AIEngine& AIEngine::shared()
{
    // AISettings::shared() finishes its construction before the engine's, so at exit the engine is
    // destroyed first and its settings pointer stays valid to the end.
    static AIEngine engine(AISettings::shared());
    return engine;
}

QString AIEngine::polishInstruction(const QString& instruction)
{
    return QStringLiteral("You rewrite dictated text. Follow this instruction: ") + instruction + QStringLiteral("\n\n")
        + kRules;
}

// Repeats the demand for bare text after the rules, so that it is the last thing the system prompt
// says.
QString AIEngine::correctionPrompt(const QString& instruction)
{
    return polishInstruction(instruction) + QStringLiteral("\n\nYou MUST return only corrected text and nothing else.");
}

// Reads a keyring failure as a missing value, so the caller learns of it through what
// LLMProvider::make does with an empty key. Nothing here uses the engine after the first wait: the
// settings pointer and the keychain are taken into locals beforehand.
QCoro::Task<std::optional<LLMProvider>> AIEngine::buildProvider(LLMVendor vendor) const
{
    AISettings* settings = m_settings;
    const KeychainStore keychain = settings->keychain();
    auto fieldsTask = settings->fieldValues(vendor);
    const QHash<QString, QString> fields = co_await fieldsTask;
    // The key of the fixed-model vendors; for the others the dictionary counts.
    QString apiKey = fields.value(QStringLiteral("apiKey"));
    // Asks whether the field is there, not whether it is empty: a vendor that lists apiKey among
    // its fields has it in the dictionary even when blank, and a second keyring read would find
    // nothing more.
    if (!fields.contains(QStringLiteral("apiKey"))) {
        auto keyTask = keychain.readAsync(AISettings::account(vendor, QStringLiteral("apiKey")));
        const std::optional<QString> stored = co_await keyTask;
        apiKey = stored.value_or(QString());
    }
    co_return LLMProvider::make(vendor, apiKey, fields, GenerationProfile::lowLatency);
}

QCoro::Task<void> AIEngine::reconfigure()
{
    // Numbers this run. If run 1 is waiting when a change starts run 2, run 1 wakes to find 1 != 2
    // and leaves, so a slow read of old settings cannot replace the newer provider.
    const quint64 generation = ++m_generation;
    const std::optional<LLMVendor> vendor = m_settings->vendor();
    std::optional<LLMProvider> provider;
    if (vendor) {
        QPointer<AIEngine> self(this);
        // Reading never asks to unlock a locked keyring: the program asks once,
        // when it first needs the chosen vendor's secrets; after that only what
        // the user does in the panes asks again.
        const bool needsSecrets =
            std::ranges::any_of(vendor->fields(), [](const LLMField& field) { return field.isSecret; });
        if (needsSecrets && !m_askedToUnlock) {
            // Set before the wait, so that a rebuild started while the unlock question is open
            // goes straight on to reading and does not ask a second time.
            m_askedToUnlock = true;
            // Goes to the keychain directly: AISettings::unlockKeyring would emit
            // configurationChanged on success and so start another rebuild. The outcome is not
            // looked at, because a keyring that stays locked reads as empty secrets.
            auto unlock = m_settings->keychain().unlockAsync();
            co_await unlock;
            if (!self || generation != m_generation) co_return;
        }
        auto task = buildProvider(*vendor);
        provider = co_await task;
        // A later change has already started its own rebuild: that one wins.
        if (!self || generation != m_generation) co_return;
    }
    // Also reached without a vendor, with an empty provider, which clears whatever was configured
    // before.
    apply(std::move(provider), vendor);
    log(LogCategory::ai)
        .info("AIEngine: configured={} vendor={}", pub(m_isConfigured),
              pub(vendor ? vendor->rawValue() : QStringLiteral("none")));
}

// Replaces the provider before any signal goes out, so a slot that reacts to isConfiguredChanged
// can already generate with the new one. Each signal is sent just when its value differs; going
// from one working vendor to another changes the name but leaves isConfigured silent.
void AIEngine::apply(std::optional<LLMProvider> provider, std::optional<LLMVendor> vendor)
{
    m_provider = std::move(provider);
    const bool configured = m_provider.has_value();
    const QString name = configured && vendor ? vendor->displayName() : QString();
    // A chosen cloud vendor whose provider could not be built counts as false, since no text can
    // be sent through it.
    const bool offDevice = configured && vendor && vendor->pane() == LLMVendor::Pane::cloud;
    if (configured != m_isConfigured) {
        m_isConfigured = configured;
        Q_EMIT isConfiguredChanged();
    }
    if (name != m_activeEngineName) {
        m_activeEngineName = name;
        Q_EMIT activeEngineNameChanged();
    }
    if (offDevice != m_sendsTextOffDevice) {
        m_sendsTextOffDevice = offDevice;
        Q_EMIT sendsTextOffDeviceChanged();
    }
}

QCoro::Task<std::expected<QString, AIEngineError>> AIEngine::polish(QString text, QString instruction,
                                                                    CancellationToken cancel)
{
    return generate(polishInstruction(instruction), std::move(text), std::move(cancel));
}

QCoro::Task<std::expected<QString, AIEngineError>> AIEngine::generate(QString system, QString text,
                                                                      CancellationToken cancel)
{
    // Checked before the first wait, so a call made while the first rebuild is still reading fails
    // as notConfigured; it does not wait for the rebuild.
    if (!m_provider) co_return std::unexpected(AIEngineError::notConfigured());
    // A rewrite in flight keeps the adapter it started with.
    const std::shared_ptr<const LLMAdapter> adapter = m_provider->adapter();
    const LLMResult answer = co_await adapter->generate(std::move(system), std::move(text), std::move(cancel));
    if (!answer) co_return std::unexpected(message(answer.error()));
    co_return *answer;
}

// Unlike buildProvider, this reports a keyring that cannot be read as an error, so that the user
// is not told a key is missing when it is merely out of reach. An empty optional inside a
// successful result means that the stored values were read but give no provider.
QCoro::Task<std::expected<std::optional<LLMProvider>, platform::SecretError>> AIEngine::buildTestProvider(
    LLMVendor vendor) const
{
    using Result = std::expected<std::optional<LLMProvider>, platform::SecretError>;
    const bool needsSecrets =
        std::ranges::any_of(vendor.fields(), [](const LLMField& field) { return field.isSecret; });
    if (!needsSecrets) {
        auto task = buildProvider(vendor);
        std::optional<LLMProvider> provider = co_await task;
        co_return Result(std::move(provider));
    }
    // The settings may go while the keyring keeps the test waiting.
    QPointer<AISettings> settings(m_settings);
    const platform::SecretError gone{platform::SecretError::Kind::unavailable, QStringLiteral("settings gone")};
    // The test is a thing the user does: a locked keyring is asked to unlock, once.
    auto unlock = settings->keychain().unlockAsync();
    const KeychainStore::UnlockOutcome unlocked = co_await unlock;
    // Just the locked outcome ends the test here. After the others the read goes ahead, and its
    // own error says what is wrong with the keyring.
    if (unlocked == KeychainStore::UnlockOutcome::locked)
        co_return Result(std::unexpect, platform::SecretError{platform::SecretError::Kind::locked, {}});
    if (!settings) co_return Result(std::unexpect, gone);
    auto read = settings->readFieldValues(vendor);
    const auto fields = co_await read;
    if (!fields) co_return Result(std::unexpect, fields.error());
    std::optional<LLMProvider> provider =
        LLMProvider::make(vendor, fields->value(QStringLiteral("apiKey")), *fields, GenerationProfile::lowLatency);
    co_return Result(std::move(provider));
}

ConnectionTest AIEngine::keyringFailure(platform::SecretError::Kind kind)
{
    switch (kind) {
    case platform::SecretError::Kind::locked: return ConnectionTest::providerError(uiText("ai_keyring_locked_test"));
    case platform::SecretError::Kind::noAnswer:
        return ConnectionTest::providerError(uiText("ai_keyring_no_answer_test"));
    default: return ConnectionTest::providerError(uiText("ai_keyring_unavailable_test"));
    }
}

QCoro::Task<ConnectionTest> AIEngine::testConnection(LLMVendor vendor, CancellationToken cancel)
{
    // The keyring gets the test's time-out; the vendor's request has its own.
    auto build = buildTestProvider(vendor);
    // The limit covers unlocking and reading together, not each on its own. It is over before the
    // adapter's request starts, so a slow keyring takes nothing from the vendor's time.
    auto bounded = awaitWithin(std::move(build), m_keyringWait);
    const auto built = co_await bounded;
    if (!built) {
        log(LogCategory::ai).error("Connection test of {}: the keyring did not answer in time", pub(vendor.rawValue()));
        co_return keyringFailure(platform::SecretError::Kind::noAnswer);
    }
    if (!*built) co_return keyringFailure(built->error().kind);
    // Three layers have to be told apart: no outer value is a time-out, an inner error is a
    // keyring failure, and an empty optional at the core is an incomplete configuration, handled
    // below.
    const std::optional<LLMProvider> provider = **built;
    if (provider) {
        const std::shared_ptr<const LLMAdapter> adapter = provider->adapter();
        co_return co_await adapter->testConnection(std::move(cancel));
    }
    // Without a provider the on-device model can give a more exact reason than missing
    // configuration. If availability names none, the general text is used.
    if (vendor == LLMVendor::appleIntelligence) {
        if (const auto reason = AppleIntelligenceAdapter::availability())
            co_return ConnectionTest::providerError(appleIntelligenceUnavailabilityMessage(*reason));
    }
    co_return ConnectionTest::providerError(uiText("ai_missing_configuration"));
}

// Puts the adapter's error into words for the user. Credentials, missing model, rate limit and
// empty answer get fixed texts, while the other kinds keep the adapter's own message.
AIEngineError AIEngine::message(const LLMGenerationError& error)
{
    using K = LLMGenerationError::Kind;
    switch (error.kind) {
    case K::network:
    case K::providerError:
        // A refusal has no kind of its own here and is recognised by its wording, whatever the
        // case: "Request Declined" becomes refused, and its original message is dropped for the
        // fixed text.
        if (error.message.toLower().contains(QLatin1String("declined"))) return AIEngineError::refused();
        return AIEngineError::requestFailed(error.message);
    case K::misconfigured: return AIEngineError::requestFailed(error.message);
    case K::invalidCredentials: return AIEngineError::requestFailed(uiText("ai_invalid_credentials"));
    case K::modelUnavailable: return AIEngineError::requestFailed(uiText("ai_model_unavailable"));
    case K::rateLimited: return AIEngineError::requestFailed(uiText("ai_rate_limited"));
    case K::empty: return AIEngineError::requestFailed(uiText("ai_empty_response"));
    }
    return AIEngineError::requestFailed(error.message);
}

}  // namespace quilo
