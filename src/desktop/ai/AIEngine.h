#pragma once

#include "desktop/ai/AISettings.h"
#include "intelligence/LLMVendor.h"

#include <QObject>
#include <chrono>
#include <expected>

namespace quilo {

struct AIEngineError {
    enum class Kind { requestFailed, notConfigured, refused };
    Kind kind = Kind::requestFailed;
    QString message;  // requestFailed only

    static AIEngineError requestFailed(QString m) { return {Kind::requestFailed, std::move(m)}; }
    static AIEngineError notConfigured() { return {Kind::notConfigured, {}}; }
    static AIEngineError refused() { return {Kind::refused, {}}; }

    // What the user is shown.
    QString description() const;
    QString debugDescription() const { return QStringLiteral("AIEngineError: ") + description(); }
    friend bool operator==(const AIEngineError&, const AIEngineError&) = default;
};

// The one place through which the application uses a language model: it holds
// the provider for the chosen vendor, rebuilds it whenever the vendor settings
// change, and turns the layer's errors into texts for the user. Main thread.
class AIEngine : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isConfigured READ isConfigured NOTIFY isConfiguredChanged)
    Q_PROPERTY(QString activeEngineName READ activeEngineName NOTIFY activeEngineNameChanged)
    Q_PROPERTY(bool sendsTextOffDevice READ sendsTextOffDevice NOTIFY sendsTextOffDeviceChanged)
public:
    explicit AIEngine(AISettings& settings, QObject* parent = nullptr);
    static AIEngine& shared();

    bool isConfigured() const { return m_isConfigured; }
    // Empty while no provider exists.
    QString activeEngineName() const { return m_activeEngineName; }
    bool sendsTextOffDevice() const { return m_sendsTextOffDevice; }

    // Rebuilds the provider from the stored settings. Runs on every settings
    // change; awaiting it is only needed to see its result at once.
    QCoro::Task<void> reconfigure();

    // Cancelling the token aborts the vendor's request at once; the call then
    // fails like a broken connection (`requestFailed`, or `network` for a test).
    QCoro::Task<std::expected<QString, AIEngineError>> polish(QString text, QString instruction,
                                                              CancellationToken cancel = {});
    QCoro::Task<std::expected<QString, AIEngineError>> generate(QString system, QString text,
                                                                CancellationToken cancel = {});
    // Uses the values stored for the vendor, chosen or not; never touches the engine's own state.
    // A locked keyring is asked to unlock once; the keyring gets `keyringWait`
    // in all, after which the test ends with a keyring message.
    QCoro::Task<ConnectionTest> testConnection(LLMVendor vendor, CancellationToken cancel = {});
    // How long a connection test waits for the keyring: the test's own time-out
    // by default (tests shorten it).
    std::chrono::milliseconds keyringWait() const { return m_keyringWait; }
    void setKeyringWait(std::chrono::milliseconds wait) { m_keyringWait = wait; }
    // The texts a connection test ends with when the stored secrets cannot be read.
    static ConnectionTest keyringFailure(platform::SecretError::Kind kind);

    static QString polishInstruction(const QString& instruction);
    static QString correctionPrompt(const QString& instruction);
    static AIEngineError message(const LLMGenerationError& error);

Q_SIGNALS:
    void isConfiguredChanged();
    void activeEngineNameChanged();
    void sendsTextOffDeviceChanged();

private:
    QCoro::Task<std::optional<LLMProvider>> buildProvider(LLMVendor vendor) const;
    // The provider a test uses, or the keyring failure that keeps it from being built.
    QCoro::Task<std::expected<std::optional<LLMProvider>, platform::SecretError>> buildTestProvider(
        LLMVendor vendor) const;
    void apply(std::optional<LLMProvider> provider, std::optional<LLMVendor> vendor);

    AISettings* m_settings;
    std::optional<LLMProvider> m_provider;
    bool m_isConfigured = false;
    QString m_activeEngineName;
    bool m_sendsTextOffDevice = false;
    quint64 m_generation = 0;
    bool m_askedToUnlock = false;
    std::chrono::milliseconds m_keyringWait = LLM::kConnectionTestTimeout;
};

}  // namespace quilo
