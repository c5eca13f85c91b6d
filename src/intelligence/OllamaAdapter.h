#pragma once

#include "intelligence/LLMAdapter.h"

namespace quilo {

// Rewrites with a model of the Ollama server on this machine ("/api/chat");
// text never leaves the device.
class OllamaAdapter final : public LLMAdapter {
public:
    static constexpr auto kGenerationTimeout = std::chrono::seconds(300);
    static constexpr auto kTestTimeout = std::chrono::seconds(120);

    OllamaAdapter(QString modelID, GenerationProfile profile);
    static const VendorDescription& description();
    static QString defaultBaseURL();

    QCoro::Task<LLMResult> generate(QString system, QString user, CancellationToken cancel = {}) const override;
    QCoro::Task<ConnectionTest> testConnection(CancellationToken cancel = {}) const override;

    // The context window asked for: room for the texts and the answer, 8192 to 32768.
    static int contextSize(const QString& system, const QString& user);
    static std::optional<QString> parseResponse(const QByteArray& body);

    const QString& modelID() const { return m_modelID; }
    GenerationProfile profile() const { return m_profile; }

private:
    QJsonObject chatBody(const QString& system, const QString& user, int contextSize) const;

    QString m_modelID;
    GenerationProfile m_profile;
};

}  // namespace quilo
