#pragma once

#include "intelligence/LLMAdapter.h"

namespace quilo {

// A chat-completions deployment in the user's Azure OpenAI resource: the URL
// names the deployment and the API version, the key travels in "api-key".
class AzureOpenAIAdapter final : public LLMAdapter {
public:
    AzureOpenAIAdapter(QString endpoint, QString apiVersion, QString apiKey, QString deployment);
    static const VendorDescription& description();

    QCoro::Task<LLMResult> generate(QString system, QString user, CancellationToken cancel = {}) const override;
    QCoro::Task<ConnectionTest> testConnection(CancellationToken cancel = {}) const override;

    // None when the endpoint is unusable.
    std::optional<QUrl> deploymentURL() const;

    const QString& endpoint() const { return m_endpoint; }
    const QString& apiVersion() const { return m_apiVersion; }
    const QString& apiKey() const { return m_apiKey; }
    const QString& deployment() const { return m_deployment; }

private:
    platform::HttpRequest request(const QUrl& url, const QJsonObject& body, std::chrono::milliseconds timeout) const;

    QString m_endpoint, m_apiVersion, m_apiKey, m_deployment;
};

}  // namespace quilo
