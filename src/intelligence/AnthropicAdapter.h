/*
 * Declares two adapters for one wire format: one bound to a fixed service address, the other to an
 * address given at construction. The static members carry the format itself and take all settings
 * as arguments, which is how CustomAnthropicAdapter can use them without owning an
 * AnthropicAdapter. Neither class has a setter, so changed settings need a new adapter.
 */
#pragma once

#include "intelligence/LLMAdapter.h"

namespace quilo {

// The Anthropic messages wire family: Anthropic's own service and endpoints of
// the user's choosing that speak the same format.
class AnthropicAdapter final : public LLMAdapter {
public:
    AnthropicAdapter(QString apiKey, QString modelID, GenerationProfile profile);
    static const VendorDescription& description();

    QCoro::Task<LLMResult> generate(QString system, QString user, CancellationToken cancel = {}) const override;
    QCoro::Task<ConnectionTest> testConnection(CancellationToken cancel = {}) const override;

    const QString& apiKey() const { return m_apiKey; }
    const QString& modelID() const { return m_modelID; }
    GenerationProfile profile() const { return m_profile; }

    // Builds the request without sending it. The result holds either the finished request, headers
    // included, or the error to report when baseURL gives no usable endpoint.
    static std::expected<platform::HttpRequest, LLMGenerationError> messagesRequest(
        const QString& baseURL, const QString& apiKey, const QString& model, const QString& system, const QString& user,
        const QJsonObject& extras);
    // None means the reply was malformed or held no text; the two cases are not told apart.
    static std::optional<QString> parseResponse(const QByteArray& body);
    // Strings are taken by value because this is a coroutine: its frame must own them while it
    // waits for the reply.
    static QCoro::Task<ConnectionTest> testConnection(QString baseURL, QString apiKey, QString model,
                                                      CancellationToken cancel = {});
    // One rewrite through the family's builder and reader.
    static QCoro::Task<LLMResult> generateMessage(QString baseURL, QString apiKey, QString model, QString system,
                                                  QString user, QJsonObject extras, CancellationToken cancel = {});

private:
    QString m_apiKey, m_modelID;
    // Read by generate alone; connection tests ignore it.
    GenerationProfile m_profile;
};

class CustomAnthropicAdapter final : public LLMAdapter {
public:
    CustomAnthropicAdapter(QString baseURL, QString apiKey, QString modelID);
    static const VendorDescription& description();

    QCoro::Task<LLMResult> generate(QString system, QString user, CancellationToken cancel = {}) const override;
    QCoro::Task<ConnectionTest> testConnection(CancellationToken cancel = {}) const override;

    const QString& baseURL() const { return m_baseURL; }
    const QString& apiKey() const { return m_apiKey; }
    const QString& modelID() const { return m_modelID; }

private:
    QString m_baseURL, m_apiKey, m_modelID;
};

}  // namespace quilo
