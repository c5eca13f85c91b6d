/*
 * Turns a system prompt and a user text into one messages call and reads the reply back as plain
 * text, for a fixed service address or one the user supplies. Both adapters forward to the static
 * functions of AnthropicAdapter, so a change to the body, headers or parser reaches both. A
 * rewrite runs from generate through generateMessage, which builds the request and hands it with
 * parseResponse to LLM::exchange; a connection test sends its own small body through LLM::test.
 * Settings are copied into the static calls, so a running task does not depend on the adapter that
 * began it.
 */
#include "intelligence/AnthropicAdapter.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace quilo {

namespace {

const QString kMessagesPath = QStringLiteral("/v1/messages");
const QString kInvalidBaseURL = QStringLiteral("Invalid base URL");
// The API requires max_tokens in a request; it caps the generated reply, not the prompt.
constexpr int kMaxTokens = 2048;

// Shared by rewrites and connection tests, so both authenticate the same way. The API also
// requires the version header, which selects the wire format that messagesRequest writes and
// parseResponse reads.
void addHeaders(platform::HttpRequest& request, const QString& apiKey)
{
    request.setHeader("x-api-key", apiKey.toUtf8());
    request.setHeader("anthropic-version", "2023-06-01");
}

}  // namespace

AnthropicAdapter::AnthropicAdapter(QString apiKey, QString modelID, GenerationProfile profile)
    : m_apiKey(std::move(apiKey)), m_modelID(std::move(modelID)), m_profile(profile)
{}

const VendorDescription& AnthropicAdapter::description()
{
    static const VendorDescription d{QStringLiteral("Anthropic Claude"),
                                     textKey("ai_tagline_", QStringLiteral("anthropic")),
                                     {LLMField::make(QStringLiteral("apiKey"), true)},
                                     QStringLiteral("https://api.anthropic.com"),
                                     QStringLiteral("claude-sonnet-4-6"),
                                     false};
    return d;
}

QCoro::Task<LLMResult> AnthropicAdapter::generate(QString system, QString user, CancellationToken cancel) const
{
    QJsonObject extras;
    // Without the low-latency profile extras stays empty, and the body goes out just as
    // messagesRequest builds it.
    if (m_profile == GenerationProfile::lowLatency)
        extras.insert(QStringLiteral("output_config"), QJsonObject{{QStringLiteral("effort"), QStringLiteral("low")}});
    return generateMessage(description().baseURL, m_apiKey, m_modelID, std::move(system), std::move(user), extras,
                           std::move(cancel));
}

QCoro::Task<ConnectionTest> AnthropicAdapter::testConnection(CancellationToken cancel) const
{
    return testConnection(description().baseURL, m_apiKey, m_modelID, std::move(cancel));
}

std::expected<platform::HttpRequest, LLMGenerationError> AnthropicAdapter::messagesRequest(
    const QString& baseURL, const QString& apiKey, const QString& model, const QString& system, const QString& user,
    const QJsonObject& extras)
{
    const auto url = LLM::endpoint(baseURL, kMessagesPath);
    // A bad address comes back as an error value, which generateMessage passes to LLM::exchange in
    // place of a request.
    if (!url) return std::unexpected(LLMGenerationError::network(kInvalidBaseURL));
    // The system prompt is sent as a block, not as a plain string, because cache_control attaches
    // to a block. It lets the service reuse the processed prompt when later calls begin with the
    // same text.
    const QJsonObject systemBlock{
        {QStringLiteral("type"), QStringLiteral("text")},
        {QStringLiteral("text"), system},
        {QStringLiteral("cache_control"), QJsonObject{{QStringLiteral("type"), QStringLiteral("ephemeral")}}},
    };
    QJsonObject body{
        {QStringLiteral("model"), model},
        {QStringLiteral("max_tokens"), kMaxTokens},
        {QStringLiteral("system"), QJsonArray{systemBlock}},
        {QStringLiteral("messages"), QJsonArray{LLM::chatMessage("user", user)}},
        {QStringLiteral("temperature"), 0},
    };
    // Runs after the defaults are in place so that extras win: insert replaces an existing key. An
    // extra max_tokens of 4096 would take the place of 2048, while output_config is a new key and
    // is simply added.
    for (auto it = extras.begin(); it != extras.end(); ++it) body.insert(it.key(), it.value());
    auto request = LLM::jsonPost(*url, body, LLM::kGenerationTimeout);
    addHeaders(request, apiKey);
    return request;
}

// Keeps the text blocks in order, joins them with newlines and trims the ends. Blocks of another
// type are skipped, so a "thinking" block followed by texts "Hello" and "world " gives
// "Hello\nworld". A content entry that is not an object rejects the whole reply, and so does a
// result with nothing but whitespace.
std::optional<QString> AnthropicAdapter::parseResponse(const QByteArray& body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject()) return std::nullopt;
    const QJsonValue content = doc.object().value(QLatin1String("content"));
    if (!content.isArray()) return std::nullopt;
    QStringList texts;
    for (const QJsonValue& block : content.toArray()) {
        if (!block.isObject()) return std::nullopt;
        const QJsonObject object = block.toObject();
        const QJsonValue text = object.value(QLatin1String("text"));
        if (object.value(QLatin1String("type")).toString() == QLatin1String("text") && text.isString())
            texts.append(text.toString());
    }
    const QString joined = texts.join(QLatin1Char('\n')).trimmed();
    if (joined.isEmpty()) return std::nullopt;
    return joined;
}

QCoro::Task<ConnectionTest> AnthropicAdapter::testConnection(QString baseURL, QString apiKey, QString model,
                                                             CancellationToken cancel)
{
    const auto url = LLM::endpoint(baseURL, kMessagesPath);
    if (!url) co_return ConnectionTest::network(kInvalidBaseURL);
    // The smallest useful call: one short message and a one-token reply, enough to exercise
    // address, key and model. No extras are sent, so a profile's effort setting is not tested
    // here.
    const QJsonObject body{
        {QStringLiteral("model"), model},
        {QStringLiteral("max_tokens"), 1},
        {QStringLiteral("messages"), QJsonArray{LLM::chatMessage("user", QStringLiteral("Hi"))}},
    };
    auto request = LLM::jsonPost(*url, body, LLM::kConnectionTestTimeout);
    addHeaders(request, apiKey);
    co_return co_await LLM::test(std::move(request), std::move(cancel));
}

QCoro::Task<LLMResult> AnthropicAdapter::generateMessage(QString baseURL, QString apiKey, QString model, QString system,
                                                         QString user, QJsonObject extras, CancellationToken cancel)
{
    // Not a coroutine: the request is complete before the task is returned, so the strings passed
    // by reference to messagesRequest need not outlive this call.
    return LLM::exchange(messagesRequest(baseURL, apiKey, model, system, user, extras), &parseResponse,
                         std::move(cancel));
}

CustomAnthropicAdapter::CustomAnthropicAdapter(QString baseURL, QString apiKey, QString modelID)
    : m_baseURL(std::move(baseURL)), m_apiKey(std::move(apiKey)), m_modelID(std::move(modelID))
{}

const VendorDescription& CustomAnthropicAdapter::description()
{
    static const VendorDescription d{
        QStringLiteral("Custom (Anthropic-compatible)"),
        textKey("ai_tagline_", QStringLiteral("customAnthropic")),
        {LLMField::make(QStringLiteral("baseURL"), false), LLMField::make(QStringLiteral("apiKey"), true),
         LLMField::make(QStringLiteral("model"), false)},
        QString(),
        std::nullopt,
        false};
    return d;
}

QCoro::Task<LLMResult> CustomAnthropicAdapter::generate(QString system, QString user, CancellationToken cancel) const
{
    // The empty extras keep output_config out of the body, so the user's endpoint receives just
    // the base message fields.
    return AnthropicAdapter::generateMessage(m_baseURL, m_apiKey, m_modelID, std::move(system), std::move(user), {},
                                             std::move(cancel));
}

QCoro::Task<ConnectionTest> CustomAnthropicAdapter::testConnection(CancellationToken cancel) const
{
    return AnthropicAdapter::testConnection(m_baseURL, m_apiKey, m_modelID, std::move(cancel));
}

}  // namespace quilo
