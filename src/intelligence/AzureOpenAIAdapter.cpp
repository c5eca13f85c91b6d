/*
 * Sends chat-completions calls to a deployment named by the user's settings. Rewrites and
 * connection tests both start with deploymentURL, stop with the same error if it yields nothing,
 * and otherwise pass their body to request, which adds the key. The reply is read by
 * OpenAIAdapter's parser, so a change there affects this adapter too.
 */
#include "intelligence/AzureOpenAIAdapter.h"

#include "intelligence/OpenAIAdapter.h"

#include <QJsonArray>

namespace quilo {

namespace {

const QString kInvalidEndpoint = QStringLiteral("Invalid endpoint URL");

// Both values come from the user: encoded, a "/", "?" or "#" in them cannot
// change which resource or query the request reaches.
QString encoded(const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }

}  // namespace

AzureOpenAIAdapter::AzureOpenAIAdapter(QString endpoint, QString apiVersion, QString apiKey, QString deployment)
    : m_endpoint(std::move(endpoint)), m_apiVersion(std::move(apiVersion)), m_apiKey(std::move(apiKey)),
      m_deployment(std::move(deployment))
{}

const VendorDescription& AzureOpenAIAdapter::description()
{
    static const VendorDescription d{
        QStringLiteral("Azure OpenAI"),
        textKey("ai_tagline_", QStringLiteral("azureOpenAI")),
        {LLMField::make(QStringLiteral("endpoint"), false), LLMField::make(QStringLiteral("apiVersion"), false),
         LLMField::make(QStringLiteral("apiKey"), true), LLMField::make(QStringLiteral("deployment"), false)},
        QString(),
        std::nullopt,
        false};
    return d;
}

std::optional<QUrl> AzureOpenAIAdapter::deploymentURL() const
{
    // The deployment and version are encoded one by one before joining, so the separators written
    // here stay the only ones they can meet. A deployment "my gpt/4" becomes "my%20gpt%2F4" and
    // remains a single path segment.
    const QString text = LLM::join(m_endpoint, QString()) + QStringLiteral("/openai/deployments/")
        + encoded(m_deployment) + QStringLiteral("/chat/completions?api-version=") + encoded(m_apiVersion);
    // The text is already encoded, so it is parsed as such. Strict mode turns malformed input into
    // an invalid URL instead of repairing it, and the check below then sees the complete address.
    const QUrl url = QUrl::fromEncoded(text.toUtf8(), QUrl::StrictMode);
    if (!LLM::isAcceptableEndpoint(url)) return std::nullopt;
    return url;
}

platform::HttpRequest AzureOpenAIAdapter::request(const QUrl& url, const QJsonObject& body,
                                                  std::chrono::milliseconds timeout) const
{
    auto request = LLM::jsonPost(url, body, timeout);
    // The key goes in its own header, not in an Authorization bearer header as with OpenAI's own
    // service.
    request.setHeader("api-key", m_apiKey.toUtf8());
    return request;
}

QCoro::Task<LLMResult> AzureOpenAIAdapter::generate(QString system, QString user, CancellationToken cancel) const
{
    const auto url = deploymentURL();
    // This function is not a coroutine, so the error is passed through LLM::exchange to obtain a
    // task that carries it.
    if (!url)
        return LLM::exchange(std::unexpected(LLMGenerationError::network(kInvalidEndpoint)),
                             &OpenAIAdapter::parseResponse);
    // There is no model field, because the deployment in the URL already decides which model
    // answers.
    const QJsonObject body{
        {QStringLiteral("messages"), QJsonArray{LLM::chatMessage("system", system), LLM::chatMessage("user", user)}},
        {QStringLiteral("temperature"), 0},
    };
    return LLM::exchange(request(*url, body, LLM::kGenerationTimeout), &OpenAIAdapter::parseResponse,
                         std::move(cancel));
}

QCoro::Task<ConnectionTest> AzureOpenAIAdapter::testConnection(CancellationToken cancel) const
{
    const auto url = deploymentURL();
    if (!url) co_return ConnectionTest::network(kInvalidEndpoint);
    // Sets no output limit, unlike the Anthropic and Bedrock tests, and leaves the reply's length
    // to the deployment.
    const QJsonObject body{{QStringLiteral("messages"), QJsonArray{LLM::chatMessage("user", QStringLiteral("Hi"))}}};
    co_return co_await LLM::test(request(*url, body, LLM::kConnectionTestTimeout), std::move(cancel));
}

}  // namespace quilo
