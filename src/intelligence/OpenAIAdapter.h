/*
 * Declares the adapters for vendors that share the chat-completions protocol. A common base holds
 * the settings and does both the rewriting and the connection test, so a vendor class consists of
 * a constructor that fills the base and a static description. The protocol code itself sits in
 * static functions of the OpenAI class, which the base calls for every vendor; changing them
 * changes the whole family. Settings are fixed at construction, as there are no setters.
 */
#pragma once

#include "intelligence/LLMAdapter.h"

namespace quilo {

// The chat-completions wire family. The concrete vendors below only contribute
// their base URL, key, model and, for three of them, low-latency extras.
class ChatCompletionsAdapter : public LLMAdapter {
public:
    // Builds one request and makes one exchange; there is no retry at this level.
    QCoro::Task<LLMResult> generate(QString system, QString user, CancellationToken cancel = {}) const override;
    QCoro::Task<ConnectionTest> testConnection(CancellationToken cancel = {}) const override;

    const QString& baseURL() const { return m_baseURL; }
    const QString& apiKey() const { return m_apiKey; }
    const QString& modelID() const { return m_modelID; }
    GenerationProfile profile() const { return m_profile; }
    // The body members added in the low-latency profile (empty for most vendors).
    QJsonObject extras() const
    {
        // Both conditions must hold for extras to be sent: the low-latency profile and a vendor
        // that supplied some.
        return m_profile == GenerationProfile::lowLatency ? m_lowLatencyExtras : QJsonObject();
    }

protected:
    // Protected, so only vendor classes can create one. The defaults let vendors without a profile
    // choice pass just the first three arguments.
    ChatCompletionsAdapter(QString baseURL, QString apiKey, QString modelID,
                           GenerationProfile profile = GenerationProfile::quality, QJsonObject lowLatencyExtras = {});

private:
    QString m_baseURL, m_apiKey, m_modelID;
    GenerationProfile m_profile;
    QJsonObject m_lowLatencyExtras;
};

class OpenAIAdapter final : public ChatCompletionsAdapter {
public:
    OpenAIAdapter(QString apiKey, QString modelID);
    static const VendorDescription& description();

    using ChatCompletionsAdapter::testConnection;

    // The shared request builder, reply reader and connection test of the family.
    static std::expected<platform::HttpRequest, LLMGenerationError> chatCompletionsRequest(
        const QString& baseURL, const QString& apiKey, const QString& model, const QString& system, const QString& user,
        const QJsonObject& extras);
    static std::optional<QString> parseResponse(const QByteArray& body);
    // Shares its name with the inherited virtual method and would hide it; the using declaration
    // above keeps both callable on this type.
    static QCoro::Task<ConnectionTest> testConnection(QString baseURL, QString apiKey, QString model,
                                                      CancellationToken cancel = {});
};

// Takes a profile because low latency adds a member to its request body.
class XAIAdapter final : public ChatCompletionsAdapter {
public:
    XAIAdapter(QString apiKey, QString modelID, GenerationProfile profile);
    static const VendorDescription& description();
};

class GroqAdapter final : public ChatCompletionsAdapter {
public:
    GroqAdapter(QString apiKey, QString modelID);
    static const VendorDescription& description();
};

// The profile decides whether the request switches thinking off.
class DeepSeekAdapter final : public ChatCompletionsAdapter {
public:
    DeepSeekAdapter(QString apiKey, QString modelID, GenerationProfile profile);
    static const VendorDescription& description();
};

class MistralAdapter final : public ChatCompletionsAdapter {
public:
    MistralAdapter(QString apiKey, QString modelID);
    static const VendorDescription& description();
};

// The profile decides whether the request limits reasoning.
class OpenRouterAdapter final : public ChatCompletionsAdapter {
public:
    OpenRouterAdapter(QString apiKey, QString modelID, GenerationProfile profile);
    static const VendorDescription& description();
};

class FireworksAdapter final : public ChatCompletionsAdapter {
public:
    FireworksAdapter(QString apiKey, QString modelID);
    static const VendorDescription& description();
};

class TogetherAdapter final : public ChatCompletionsAdapter {
public:
    TogetherAdapter(QString apiKey, QString modelID);
    static const VendorDescription& description();
};

// Unlike its siblings it needs a base URL, passed as the first argument; mixing up the three
// strings would still compile.
class CustomOpenAIAdapter final : public ChatCompletionsAdapter {
public:
    CustomOpenAIAdapter(QString baseURL, QString apiKey, QString modelID);
    static const VendorDescription& description();
};

}  // namespace quilo
