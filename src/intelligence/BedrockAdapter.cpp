/*
 * Calls the Converse operation in a chosen region, with requests signed from an access key pair.
 * Rewrites and connection tests each build a JSON body, and makeRequest turns it into a signed
 * request or nothing. The signature covers the address, body and time, so the request must be
 * complete before signing and must go out unchanged soon afterwards. Replies to rewrites are read
 * by parseResponse, while LLM::test judges those to connection tests.
 */
#include "intelligence/BedrockAdapter.h"

#include "intelligence/SigV4Signer.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace quilo {

namespace {

// One text serves for every refusal by makeRequest, because its empty result does not say which
// setting was at fault.
const QString kInvalidConfiguration = QStringLiteral("Invalid model, region, or credentials");
const QString kService = QStringLiteral("bedrock");
constexpr int kMaxTokens = 2048;

// Converse content blocks are objects with a bare "text" key and no "type", so the chat message
// helper used by the other adapters is not used here.
QJsonArray userMessage(const QString& text)
{
    return QJsonArray{
        QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                    {QStringLiteral("content"), QJsonArray{QJsonObject{{QStringLiteral("text"), text}}}}}};
}

}  // namespace

BedrockAdapter::BedrockAdapter(QString region, QString accessKeyID, QString secretAccessKey, QString modelID)
    : m_region(std::move(region)), m_accessKeyID(std::move(accessKeyID)), m_secretAccessKey(std::move(secretAccessKey)),
      m_modelID(std::move(modelID))
{}

const VendorDescription& BedrockAdapter::description()
{
    static const VendorDescription d{
        QStringLiteral("AWS Bedrock"),
        textKey("ai_tagline_", QStringLiteral("bedrock")),
        {LLMField::make(QStringLiteral("region"), false), LLMField::make(QStringLiteral("accessKeyID"), false),
         LLMField::make(QStringLiteral("secretAccessKey"), true), LLMField::make(QStringLiteral("modelID"), false)},
        QString(),
        std::nullopt,
        false};
    return d;
}

bool BedrockAdapter::isValidRegion(const QString& region)
{
    // Needs at least one character, all from lower-case letters, digits and hyphens. "eu-west-1"
    // passes; an empty region or "eu.west" fails, so a dot or slash cannot redirect the request to
    // another host.
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9-]+$"));
    return pattern.match(region).hasMatch();
}

std::optional<platform::HttpRequest> BedrockAdapter::makeRequest(const QJsonObject& body,
                                                                 std::chrono::milliseconds timeout) const
{
    // Must come before the host name is put together below, since the region is inserted there
    // without encoding.
    if (!isValidRegion(m_region)) return std::nullopt;
    // Model identifiers may contain ":" or "/", which must be encoded to stay within one path
    // segment; "m:0" becomes "m%3A0".
    QString encodedModel = sigV4PercentEncode(m_modelID);
    if (encodedModel.isEmpty()) encodedModel = m_modelID;
    const QString path = QStringLiteral("/model/") + encodedModel + QStringLiteral("/converse");
    const QUrl url = QUrl::fromEncoded(
        (QStringLiteral("https://bedrock-runtime.") + m_region + QStringLiteral(".amazonaws.com") + path).toUtf8(),
        QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    platform::HttpRequest request = LLM::jsonPost(url, body, timeout);
    // Signing comes last because it reads the finished body. The path is the same string that went
    // into the URL: if the two differed, the service would compute another signature and refuse
    // the call. The current UTC time is part of the signature, so a stored request soon expires.
    sigV4Sign(request, path, request.body, m_region, kService, m_accessKeyID, m_secretAccessKey, std::nullopt,
              QDateTime::currentDateTimeUtc());
    return request;
}

// Walks output, message and content, and gives up if any of them is missing or of the wrong type.
// Blocks without a string "text" are skipped, but an entry that is not an object rejects the whole
// reply. Texts "A" and "B" give "A\nB".
std::optional<QString> BedrockAdapter::parseResponse(const QByteArray& body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject()) return std::nullopt;
    const QJsonValue output = doc.object().value(QLatin1String("output"));
    if (!output.isObject()) return std::nullopt;
    const QJsonValue message = output.toObject().value(QLatin1String("message"));
    if (!message.isObject()) return std::nullopt;
    const QJsonValue content = message.toObject().value(QLatin1String("content"));
    if (!content.isArray()) return std::nullopt;
    QStringList texts;
    for (const QJsonValue& block : content.toArray()) {
        if (!block.isObject()) return std::nullopt;
        const QJsonValue text = block.toObject().value(QLatin1String("text"));
        if (text.isString()) texts.append(text.toString());
    }
    const QString joined = texts.join(QLatin1Char('\n')).trimmed();
    if (joined.isEmpty()) return std::nullopt;
    return joined;
}

QCoro::Task<LLMResult> BedrockAdapter::generate(QString system, QString user, CancellationToken cancel) const
{
    const QJsonObject body{
        {QStringLiteral("system"), QJsonArray{QJsonObject{{QStringLiteral("text"), system}}}},
        {QStringLiteral("messages"), userMessage(user)},
        {QStringLiteral("inferenceConfig"),
         QJsonObject{{QStringLiteral("maxTokens"), kMaxTokens}, {QStringLiteral("temperature"), 0}}},
    };
    auto request = makeRequest(body, LLM::kGenerationTimeout);
    // The error still goes through LLM::exchange, since this plain function has to return a task.
    if (!request)
        return LLM::exchange(std::unexpected(LLMGenerationError::network(kInvalidConfiguration)), &parseResponse);
    return LLM::exchange(std::move(*request), &parseResponse, std::move(cancel));
}

QCoro::Task<ConnectionTest> BedrockAdapter::testConnection(CancellationToken cancel) const
{
    // No system prompt, and a single output token: enough to check region, credentials and model
    // at little cost.
    const QJsonObject body{
        {QStringLiteral("messages"), userMessage(QStringLiteral("Hi"))},
        {QStringLiteral("inferenceConfig"), QJsonObject{{QStringLiteral("maxTokens"), 1}}},
    };
    auto request = makeRequest(body, LLM::kConnectionTestTimeout);
    if (!request) co_return ConnectionTest::network(kInvalidConfiguration);
    co_return co_await LLM::test(std::move(*request), std::move(cancel));
}

}  // namespace quilo
