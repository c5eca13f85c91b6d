/*
 * Declares the Gemini adapter, which keeps a key, a model and a profile and feeds them to static
 * helpers that build requests and parse replies. The helpers take all they need as arguments, so
 * they also work without an adapter object.
 */
#pragma once

#include "intelligence/LLMAdapter.h"

namespace quilo {

// Google's content-generation interface ("generateContent").
class GeminiAdapter final : public LLMAdapter {
public:
    GeminiAdapter(QString apiKey, QString modelID, GenerationProfile profile);
    static const VendorDescription& description();

    QCoro::Task<LLMResult> generate(QString system, QString user, CancellationToken cancel = {}) const override;
    QCoro::Task<ConnectionTest> testConnection(CancellationToken cancel = {}) const override;

    const QString& apiKey() const { return m_apiKey; }
    const QString& modelID() const { return m_modelID; }
    GenerationProfile profile() const { return m_profile; }

    static std::expected<platform::HttpRequest, LLMGenerationError> contentRequest(
        const QString& baseURL, const QString& apiKey, const QString& model, const QString& system, const QString& user,
        GenerationProfile profile);
    // Has the signature of LLM::ReplyParser, so that generate can pass it to exchange as a plain
    // function pointer.
    static std::optional<QString> parseResponse(const QByteArray& body);
    static QCoro::Task<ConnectionTest> testConnection(QString baseURL, QString apiKey, QString model,
                                                      CancellationToken cancel = {});

private:
    // No method changes these after construction, which lets calls overlap.
    QString m_apiKey, m_modelID;
    GenerationProfile m_profile;
};

}  // namespace quilo
