/*
 * Turns a system and a user text into one non-streamed chat request for the Ollama server on
 * localhost and reads the answer back out of the JSON reply. Rewriting sizes the context window
 * from the texts, builds the body and hands it to the shared exchange together with the reply
 * reader. The connection test first asks the server for its model list and sends a tiny chat only
 * if the chosen model is in it. Both paths share the same body builder, so they differ only in
 * texts, window and timeout.
 */
#include "intelligence/OllamaAdapter.h"

#include "intelligence/OllamaService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace quilo {

namespace {

const QString kChatPath = QStringLiteral("/api/chat");
const QString kInvalidBaseURL = QStringLiteral("Invalid base URL");
constexpr int kMinContext = 8192;
constexpr int kMaxContext = 32768;

}  // namespace

OllamaAdapter::OllamaAdapter(QString modelID, GenerationProfile profile)
    : m_modelID(std::move(modelID)), m_profile(profile)
{}

const VendorDescription& OllamaAdapter::description()
{
    static const VendorDescription d{QStringLiteral("Ollama"),
                                     textKey("ai_tagline_", QStringLiteral("ollama")),
                                     {},
                                     defaultBaseURL(),
                                     std::nullopt,
                                     false};
    return d;
}

QString OllamaAdapter::defaultBaseURL() { return QStringLiteral("http://localhost:11434"); }

int OllamaAdapter::contextSize(const QString& system, const QString& user)
{
    const qint64 t = LLM::characterCount(system) + LLM::characterCount(user);
    // Above this limit the window is a third of the characters plus 2048, rounded up to a multiple
    // of 4096. For 20000 characters, 6666 + 6143 = 12809, masked down to 12288. At 6146 the
    // formula would give only 4096, hence the floor; from 79875 on it would reach 32768, hence the
    // cap.
    if (t <= 6146) return kMinContext;
    if (t < 79875) return int((t / 3 + 6143) & ~qint64(0xFFF));
    return kMaxContext;
}

QJsonObject OllamaAdapter::chatBody(const QString& system, const QString& user, int contextSize) const
{
    QJsonObject body{
        {QStringLiteral("model"), m_modelID},
        {QStringLiteral("messages"), QJsonArray{LLM::chatMessage("system", system), LLM::chatMessage("user", user)}},
        {QStringLiteral("stream"), false},
        {QStringLiteral("options"),
         QJsonObject{{QStringLiteral("temperature"), 0}, {QStringLiteral("num_ctx"), contextSize}}},
    };
    // In other profiles the member is left out, so the server's own default applies.
    if (m_profile == GenerationProfile::lowLatency) body.insert(QStringLiteral("think"), false);
    return body;
}

// Broken JSON, a missing member, a wrong type or blank text all give no value.
std::optional<QString> OllamaAdapter::parseResponse(const QByteArray& body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject()) return std::nullopt;
    const QJsonValue message = doc.object().value(QLatin1String("message"));
    if (!message.isObject()) return std::nullopt;
    const QJsonValue content = message.toObject().value(QLatin1String("content"));
    if (!content.isString()) return std::nullopt;
    const QString text = content.toString().trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

QCoro::Task<LLMResult> OllamaAdapter::generate(QString system, QString user, CancellationToken cancel) const
{
    const auto url = LLM::endpoint(defaultBaseURL(), kChatPath);
    if (!url) return LLM::exchange(std::unexpected(LLMGenerationError::network(kInvalidBaseURL)), &parseResponse);
    return LLM::exchange(LLM::jsonPost(*url, chatBody(system, user, contextSize(system, user)), kGenerationTimeout),
                         &parseResponse, std::move(cancel));
}

QCoro::Task<ConnectionTest> OllamaAdapter::testConnection(CancellationToken cancel) const
{
    // Model and body are taken from the adapter before the first suspension; nothing after it
    // reads a member.
    const QString model = m_modelID;
    const QJsonObject body = chatBody(QStringLiteral("Reply with OK."), QStringLiteral("Hi"), kMinContext);
    const auto listed = co_await OllamaService::listModels(defaultBaseURL(), cancel);
    if (!listed) co_return ConnectionTest::network(QStringLiteral("Ollama is not running"));
    QSet<QString> names;
    for (const OllamaModel& m : *listed) names.insert(m.name);
    // Ollama lists an untagged model under the tag "latest", so "llama3" must also match
    // "llama3:latest".
    if (!names.contains(model) && !names.contains(model + QStringLiteral(":latest")))
        co_return ConnectionTest::modelUnavailable();
    const auto url = LLM::endpoint(defaultBaseURL(), kChatPath);
    if (!url) co_return ConnectionTest::network(kInvalidBaseURL);
    co_return co_await LLM::test(LLM::jsonPost(*url, body, kTestTimeout), std::move(cancel));
}

}  // namespace quilo
