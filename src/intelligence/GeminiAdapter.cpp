/*
 * Turns a system text and a user text into a Gemini generateContent request and reads the answer
 * text out of the reply. contentRequest and parseResponse do no I/O: generate hands the built
 * request and a pointer to the parser to LLM::exchange, which sends, maps failures and parses. The
 * connection test builds a smaller request for the same URL and passes it to LLM::test, where a
 * 2xx status alone means success.
 */
#include "intelligence/GeminiAdapter.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace quilo {

namespace {

const QString kInvalidBaseURL = QStringLiteral("Invalid base URL");

// The host is fixed, so only the parser's verdict counts (no scheme rule).
std::optional<QUrl> contentURL(const QString& baseURL, const QString& model)
{
    // Strict parsing makes malformed text invalid, where tolerant parsing would try to repair it.
    // The model gemini-3.5-flash gives the path /v1beta/models/gemini-3.5-flash:generateContent.
    const QUrl url(LLM::join(baseURL, QStringLiteral("/v1beta/models/") + model + QStringLiteral(":generateContent")),
                   QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    return url;
}

QJsonObject textPart(const QString& text) { return QJsonObject{{QStringLiteral("text"), text}}; }

}  // namespace

GeminiAdapter::GeminiAdapter(QString apiKey, QString modelID, GenerationProfile profile)
    : m_apiKey(std::move(apiKey)), m_modelID(std::move(modelID)), m_profile(profile)
{}

const VendorDescription& GeminiAdapter::description()
{
    // Built once, on first use, so the returned reference stays valid for later callers.
    static const VendorDescription d{QStringLiteral("Google Gemini"),
                                     textKey("ai_tagline_", QStringLiteral("gemini")),
                                     {LLMField::make(QStringLiteral("apiKey"), true)},
                                     QStringLiteral("https://generativelanguage.googleapis.com"),
                                     QStringLiteral("gemini-3.5-flash"),
                                     false};
    return d;
}

std::expected<platform::HttpRequest, LLMGenerationError> GeminiAdapter::contentRequest(
    const QString& baseURL, const QString& apiKey, const QString& model, const QString& system, const QString& user,
    GenerationProfile profile)
{
    const auto url = contentURL(baseURL, model);
    // exchange receives this error in place of a request and returns it without sending anything.
    if (!url) return std::unexpected(LLMGenerationError::network(kInvalidBaseURL));
    QJsonObject generationConfig{{QStringLiteral("temperature"), 0}};
    // The quality profile leaves thinkingConfig out, so the service's own default applies.
    if (profile == GenerationProfile::lowLatency)
        generationConfig.insert(QStringLiteral("thinkingConfig"),
                                QJsonObject{{QStringLiteral("thinkingLevel"), QStringLiteral("minimal")}});
    const QJsonObject body{
        {QStringLiteral("systemInstruction"), QJsonObject{{QStringLiteral("parts"), QJsonArray{textPart(system)}}}},
        {QStringLiteral("contents"),
         QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                {QStringLiteral("parts"), QJsonArray{textPart(user)}}}}},
        {QStringLiteral("generationConfig"), generationConfig},
    };
    auto request = LLM::jsonPost(*url, body, LLM::kGenerationTimeout);
    // The key travels in a header, so it is not part of the URL.
    request.setHeader("x-goog-api-key", apiKey.toUtf8());
    return request;
}

// Walks candidates[0].content.parts and gives none at the first shape that does not fit; exchange
// reports that as `empty`. Parts "Hel", a thought and "lo " give "Hello".
std::optional<QString> GeminiAdapter::parseResponse(const QByteArray& body)
{
    // Malformed JSON yields a null document, which the object check below turns into none.
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject()) return std::nullopt;
    const QJsonValue candidates = doc.object().value(QLatin1String("candidates"));
    if (!candidates.isArray() || candidates.toArray().isEmpty() || !candidates.toArray().first().isObject())
        return std::nullopt;
    const QJsonValue content = candidates.toArray().first().toObject().value(QLatin1String("content"));
    if (!content.isObject()) return std::nullopt;
    const QJsonValue parts = content.toObject().value(QLatin1String("parts"));
    if (!parts.isArray()) return std::nullopt;
    QString text;
    for (const QJsonValue& part : parts.toArray()) {
        if (!part.isObject()) return std::nullopt;
        // A thinking model sends its reasoning as parts marked "thought"; only the answer is pasted.
        if (part.toObject().value(QLatin1String("thought")).toBool(false)) continue;
        const QJsonValue partText = part.toObject().value(QLatin1String("text"));
        // Parts are joined without a separator, and a part without a text string is skipped rather
        // than failing the reply.
        if (partText.isString()) text += partText.toString();
    }
    // Trimmed only after joining, since a space at the edge of one part may separate two words.
    text = text.trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

QCoro::Task<LLMResult> GeminiAdapter::generate(QString system, QString user, CancellationToken cancel) const
{
    // The request is complete before exchange starts, and exchange takes its arguments by value,
    // so its coroutine holds no reference to this adapter.
    return LLM::exchange(contentRequest(description().baseURL, m_apiKey, m_modelID, system, user, m_profile),
                         &parseResponse, std::move(cancel));
}

QCoro::Task<ConnectionTest> GeminiAdapter::testConnection(CancellationToken cancel) const
{
    return testConnection(description().baseURL, m_apiKey, m_modelID, std::move(cancel));
}

// A coroutine copies by-value parameters into its frame; reference parameters could dangle once it
// suspends.
QCoro::Task<ConnectionTest> GeminiAdapter::testConnection(QString baseURL, QString apiKey, QString model,
                                                          CancellationToken cancel)
{
    const auto url = contentURL(baseURL, model);
    if (!url) co_return ConnectionTest::network(kInvalidBaseURL);
    // One short user text is enough, because the answer is not read.
    const QJsonObject body{
        {QStringLiteral("contents"),
         QJsonArray{QJsonObject{{QStringLiteral("parts"), QJsonArray{textPart(QStringLiteral("Hi"))}}}}}};
    auto request = LLM::jsonPost(*url, body, LLM::kConnectionTestTimeout);
    request.setHeader("x-goog-api-key", apiKey.toUtf8());
    co_return co_await LLM::test(std::move(request), std::move(cancel));
}

}  // namespace quilo
