/*
 * Speaks the chat-completions protocol for a family of vendors that differ in base URL, key, model
 * and a few extra body members. A rewrite builds a request from the adapter's settings and passes
 * it, or the error from a bad URL, to the shared exchange, which gets the reply reader along with
 * it. The connection test builds its own smaller request. The vendor classes at the end only feed
 * the common base and describe themselves for setup, each through a static description that is
 * built on first use and then shared.
 */
#include "intelligence/OpenAIAdapter.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace quilo {

namespace {

const QString kChatPath = QStringLiteral("/chat/completions");
const QString kInvalidBaseURL = QStringLiteral("Invalid base URL");

LLMField apiKeyField() { return LLMField::make(QStringLiteral("apiKey"), true); }
LLMField modelField(std::optional<QString> placeholder)
{
    return LLMField::make(QStringLiteral("model"), false, std::move(placeholder));
}

// For vendors that come with a preset model: the key is the only entry field. The id becomes part
// of the tagline's text key, so changing it also changes which text is looked up. Name is read as
// UTF-8, the other strings as Latin-1.
VendorDescription fixedModelVendor(const char* name, const char* vendorId, const char* base, const char* model)
{
    return VendorDescription{QString::fromUtf8(name),
                             textKey("ai_tagline_", QString::fromLatin1(vendorId)),
                             {apiKeyField()},
                             QString::fromLatin1(base),
                             QString::fromLatin1(model),
                             false};
}

// For vendors where the user names the model: a model field joins the key, the placeholder shows
// the expected form of the id, and no preset model is given.
VendorDescription userModelVendor(const char* name, const char* vendorId, const char* base, const QString& placeholder)
{
    return VendorDescription{QString::fromUtf8(name),
                             textKey("ai_tagline_", QString::fromLatin1(vendorId)),
                             {apiKeyField(), modelField(placeholder)},
                             QString::fromLatin1(base),
                             std::nullopt,
                             false};
}

}  // namespace

ChatCompletionsAdapter::ChatCompletionsAdapter(QString baseURL, QString apiKey, QString modelID,
                                               GenerationProfile profile, QJsonObject lowLatencyExtras)
    : m_baseURL(std::move(baseURL)), m_apiKey(std::move(apiKey)), m_modelID(std::move(modelID)), m_profile(profile),
      m_lowLatencyExtras(std::move(lowLatencyExtras))
{}

// This is no coroutine itself: the request is built from the members before the task is returned,
// and the reply reader is a static function. Extras are empty unless the low-latency profile is
// set.
QCoro::Task<LLMResult> ChatCompletionsAdapter::generate(QString system, QString user, CancellationToken cancel) const
{
    return LLM::exchange(OpenAIAdapter::chatCompletionsRequest(m_baseURL, m_apiKey, m_modelID, system, user, extras()),
                         &OpenAIAdapter::parseResponse, std::move(cancel));
}

QCoro::Task<ConnectionTest> ChatCompletionsAdapter::testConnection(CancellationToken cancel) const
{
    // Picks the static overload by its arguments; settings are passed by value, so the running
    // test works on its own copies.
    return OpenAIAdapter::testConnection(m_baseURL, m_apiKey, m_modelID, std::move(cancel));
}

// Gives either a complete request or a network error for a base URL that can't be used; the caller
// hands both on to the exchange unchanged.
std::expected<platform::HttpRequest, LLMGenerationError> OpenAIAdapter::chatCompletionsRequest(
    const QString& baseURL, const QString& apiKey, const QString& model, const QString& system, const QString& user,
    const QJsonObject& extras)
{
    const auto url = LLM::endpoint(baseURL, kChatPath);
    if (!url) return std::unexpected(LLMGenerationError::network(kInvalidBaseURL));
    QJsonObject body{
        {QStringLiteral("model"), model},
        {QStringLiteral("messages"), QJsonArray{LLM::chatMessage("system", system), LLM::chatMessage("user", user)}},
        {QStringLiteral("temperature"), 0},
    };
    // Extras go in last, and insert replaces an existing key, so an extra named "temperature"
    // would win over the 0 above.
    for (auto it = extras.begin(); it != extras.end(); ++it) body.insert(it.key(), it.value());
    auto request = LLM::jsonPost(*url, body, LLM::kGenerationTimeout);
    request.setHeader("Authorization", "Bearer " + apiKey.toUtf8());
    return request;
}

// Reads the first choice only. Its content may be a plain string or an array of parts; any other
// type, null included, gives no value, as does text that is blank after trimming.
std::optional<QString> OpenAIAdapter::parseResponse(const QByteArray& body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject()) return std::nullopt;
    const QJsonValue choices = doc.object().value(QLatin1String("choices"));
    if (!choices.isArray() || choices.toArray().isEmpty() || !choices.toArray().first().isObject()) return std::nullopt;
    const QJsonValue messageValue = choices.toArray().first().toObject().value(QLatin1String("message"));
    if (!messageValue.isObject()) return std::nullopt;
    const QJsonValue content = messageValue.toObject().value(QLatin1String("content"));
    QString text;
    if (content.isString()) {
        text = content.toString();
    } else if (content.isArray()) {
        for (const QJsonValue& part : content.toArray()) {
            // Parts are objects; anything else makes the whole reply unreadable.
            if (!part.isObject()) return std::nullopt;
            const QJsonValue partText = part.toObject().value(QLatin1String("text"));
            // Parts without a text string are skipped. The rest are joined with no separator, so
            // "Hel" and "lo" give "Hello".
            if (partText.isString()) text += partText.toString();
        }
    } else {
        return std::nullopt;
    }
    // Trimming waits until all parts are joined; doing it per part would eat the blanks between
    // words.
    text = text.trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

QCoro::Task<ConnectionTest> OpenAIAdapter::testConnection(QString baseURL, QString apiKey, QString model,
                                                          CancellationToken cancel)
{
    const auto url = LLM::endpoint(baseURL, kChatPath);
    if (!url) co_return ConnectionTest::network(kInvalidBaseURL);
    // The smallest useful chat: one user message, with no system text, temperature or extras.
    // Those belong to real rewrites only.
    const QJsonObject body{
        {QStringLiteral("model"), model},
        {QStringLiteral("messages"), QJsonArray{LLM::chatMessage("user", QStringLiteral("Hi"))}},
    };
    auto request = LLM::jsonPost(*url, body, LLM::kConnectionTestTimeout);
    request.setHeader("Authorization", "Bearer " + apiKey.toUtf8());
    co_return co_await LLM::test(std::move(request), std::move(cancel));
}

// Vendors.

OpenAIAdapter::OpenAIAdapter(QString apiKey, QString modelID)
    : ChatCompletionsAdapter(description().baseURL, std::move(apiKey), std::move(modelID))
{}

// The lambda lets the recommended flag be set before the object becomes const. Constructors can
// call this while the base is not yet built because it is static and touches no instance.
const VendorDescription& OpenAIAdapter::description()
{
    static const VendorDescription d = [] {
        VendorDescription v = fixedModelVendor("OpenAI", "openAI", "https://api.openai.com/v1", "gpt-4.1-2025-04-14");
        v.isRecommended = true;
        return v;
    }();
    return d;
}

// The extra asks for no reasoning at all, and is sent in the low-latency profile only.
XAIAdapter::XAIAdapter(QString apiKey, QString modelID, GenerationProfile profile)
    : ChatCompletionsAdapter(description().baseURL, std::move(apiKey), std::move(modelID), profile,
                             QJsonObject{{QStringLiteral("reasoning_effort"), QStringLiteral("none")}})
{}

const VendorDescription& XAIAdapter::description()
{
    static const VendorDescription d = fixedModelVendor("xAI Grok", "xai", "https://api.x.ai/v1", "grok-4.3");
    return d;
}

// No profile is passed on, so the base falls back to the quality profile with no extras.
GroqAdapter::GroqAdapter(QString apiKey, QString modelID)
    : ChatCompletionsAdapter(description().baseURL, std::move(apiKey), std::move(modelID))
{}

const VendorDescription& GroqAdapter::description()
{
    static const VendorDescription d =
        fixedModelVendor("Groq", "groq", "https://api.groq.com/openai/v1", "llama-3.3-70b-versatile");
    return d;
}

// Here thinking is switched off through a nested object, {"type": "disabled"}, rather than by an
// effort level. In the quality profile the member is absent.
DeepSeekAdapter::DeepSeekAdapter(QString apiKey, QString modelID, GenerationProfile profile)
    : ChatCompletionsAdapter(
          description().baseURL, std::move(apiKey), std::move(modelID), profile,
          QJsonObject{{QStringLiteral("thinking"), QJsonObject{{QStringLiteral("type"), QStringLiteral("disabled")}}}})
{}

const VendorDescription& DeepSeekAdapter::description()
{
    static const VendorDescription d =
        fixedModelVendor("DeepSeek", "deepseek", "https://api.deepseek.com/v1", "deepseek-v4-flash");
    return d;
}

// Runs on the base's defaults: quality profile, no extras.
MistralAdapter::MistralAdapter(QString apiKey, QString modelID)
    : ChatCompletionsAdapter(description().baseURL, std::move(apiKey), std::move(modelID))
{}

const VendorDescription& MistralAdapter::description()
{
    static const VendorDescription d =
        fixedModelVendor("Mistral", "mistral", "https://api.mistral.ai/v1", "mistral-large-latest");
    return d;
}

// Low latency here means reduced rather than disabled reasoning: effort "low", with "exclude"
// keeping the reasoning text out of the reply.
OpenRouterAdapter::OpenRouterAdapter(QString apiKey, QString modelID, GenerationProfile profile)
    : ChatCompletionsAdapter(description().baseURL, std::move(apiKey), std::move(modelID), profile,
                             QJsonObject{{QStringLiteral("reasoning"),
                                          QJsonObject{{QStringLiteral("effort"), QStringLiteral("low")},
                                                      {QStringLiteral("exclude"), true}}}})
{}

// The placeholder shows that model ids carry a provider prefix before the slash.
const VendorDescription& OpenRouterAdapter::description()
{
    static const VendorDescription d = userModelVendor("OpenRouter", "openRouter", "https://openrouter.ai/api/v1",
                                                       QStringLiteral("provider/model-id"));
    return d;
}

// Takes no profile, so the request never has extras.
FireworksAdapter::FireworksAdapter(QString apiKey, QString modelID)
    : ChatCompletionsAdapter(description().baseURL, std::move(apiKey), std::move(modelID))
{}

const VendorDescription& FireworksAdapter::description()
{
    // The placeholder ends in an ellipsis, appended as code point 0x2026 to keep the source plain
    // ASCII.
    static const VendorDescription d =
        userModelVendor("Fireworks AI", "fireworks", "https://api.fireworks.ai/inference/v1",
                        QStringLiteral("accounts/fireworks/models/") + QChar(0x2026));
    return d;
}

TogetherAdapter::TogetherAdapter(QString apiKey, QString modelID)
    : ChatCompletionsAdapter(description().baseURL, std::move(apiKey), std::move(modelID))
{}

// Model ids have the form organization, slash, model, as the placeholder shows.
const VendorDescription& TogetherAdapter::description()
{
    static const VendorDescription d = userModelVendor("Together AI", "together", "https://api.together.xyz/v1",
                                                       QStringLiteral("organization/model-id"));
    return d;
}

// The one vendor here whose base URL comes from the caller. The URL isn't checked at this point; a
// bad one shows up as a network error once a request is built.
CustomOpenAIAdapter::CustomOpenAIAdapter(QString baseURL, QString apiKey, QString modelID)
    : ChatCompletionsAdapter(std::move(baseURL), std::move(apiKey), std::move(modelID))
{}

const VendorDescription& CustomOpenAIAdapter::description()
{
    // With no fixed address or preset model to rely on, the base URL is an entry field of its own,
    // and the model field has no placeholder.
    static const VendorDescription d{
        QStringLiteral("Custom (OpenAI-compatible)"),
        textKey("ai_tagline_", QStringLiteral("customOpenAI")),
        {LLMField::make(QStringLiteral("baseURL"), false), apiKeyField(), modelField(std::nullopt)},
        QString(),
        std::nullopt,
        false};
    return d;
}

}  // namespace quilo
