/*
 * Carries out the HTTP exchange that adapters share and sorts its outcome into a small set of
 * error kinds. A rewrite goes through exchange and a connection test through test; both use send,
 * which checks credential headers before the request leaves. Failed statuses of both paths end in
 * generationError, so a rewrite and a test judge the same reply alike. The rest are stateless
 * helpers for URLs, JSON bodies, text keys and counting or cutting text by user-perceived
 * characters.
 */
#include "intelligence/LLMAdapter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTextBoundaryFinder>

namespace quilo {

namespace {

QString quoted(const char* name, const QString& message)
{
    return QString::fromLatin1(name) + QStringLiteral("(\"") + message + QStringLiteral("\")");
}

}  // namespace

QString textKey(const char* prefix, const QString& identifier)
{
    QString key = QString::fromLatin1(prefix);
    for (qsizetype i = 0; i < identifier.size(); ++i) {
        const QChar c = identifier.at(i);
        // An underscore goes before a capital that starts a word: after a small letter or digit,
        // or at the end of a run of capitals when a small letter follows. "baseURL" gives
        // "base_url" and "URLPath" gives "url_path"; the first character never gets one.
        if (c.isUpper() && i > 0) {
            const QChar before = identifier.at(i - 1);
            const bool nextLower = i + 1 < identifier.size() && identifier.at(i + 1).isLower();
            if (before.isLower() || before.isDigit() || (before.isUpper() && nextLower)) key += QLatin1Char('_');
        }
        key += c.toLower();
    }
    return key;
}

QString LLMGenerationError::debugDescription() const
{
    switch (kind) {
    case Kind::network: return quoted("network", message);
    case Kind::providerError: return quoted("providerError", message);
    case Kind::misconfigured: return quoted("misconfigured", message);
    case Kind::invalidCredentials: return QStringLiteral("invalidCredentials");
    case Kind::modelUnavailable: return QStringLiteral("modelUnavailable");
    case Kind::rateLimited: return QStringLiteral("rateLimited");
    case Kind::empty: return QStringLiteral("empty");
    }
    // Reached only by a value outside the enum, as each kind returns above.
    return {};
}

QString ConnectionTest::debugDescription() const
{
    switch (kind) {
    case Kind::ok: return QStringLiteral("ok");
    case Kind::invalidCredentials: return QStringLiteral("invalidCredentials");
    case Kind::modelUnavailable: return QStringLiteral("modelUnavailable");
    case Kind::rateLimited: return QStringLiteral("rateLimited");
    case Kind::network: return quoted("network", message);
    case Kind::providerError: return quoted("providerError", message);
    }
    return {};
}

namespace LLM {

QJsonObject chatMessage(const char* role, const QString& content)
{
    return QJsonObject{{QStringLiteral("role"), QString::fromLatin1(role)}, {QStringLiteral("content"), content}};
}

qsizetype characterCount(const QString& text)
{
    if (text.isEmpty()) return 0;
    // The finder starts at position 0 and does not report it, so each boundary found ends one
    // character: "ab" gives 1, 2, then -1, a count of 2.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

// Strips outer spaces and then every trailing slash of the base, so " host/v1// " and "/chat" give
// "host/v1/chat". The path must bring its own leading slash.
QString join(const QString& base, const QString& path)
{
    QString result = base.trimmed();
    while (result.endsWith(QLatin1Char('/'))) result.chop(1);
    return result + path;
}

bool isAcceptableEndpoint(const QUrl& url)
{
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    if (scheme != QLatin1String("http")) return false;
    const QString host = url.host();
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || host == QLatin1String("127.0.0.1")
        || host == QLatin1String("::1") || host.endsWith(QLatin1String(".local"), Qt::CaseInsensitive);
}

std::optional<QUrl> endpoint(const QString& base, const QString& path)
{
    const QUrl url(join(base, path), QUrl::StrictMode);
    if (!isAcceptableEndpoint(url)) return std::nullopt;
    return url;
}

QByteArray compactJson(const QJsonObject& body) { return QJsonDocument(body).toJson(QJsonDocument::Compact); }

// Sets only what the vendors have in common; the caller adds its credential header to the result
// before sending.
platform::HttpRequest jsonPost(const QUrl& url, const QJsonObject& body, std::chrono::milliseconds timeout)
{
    platform::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.timeout = timeout;
    request.setHeader("Content-Type", "application/json");
    request.body = compactJson(body);
    return request;
}

QCoro::Task<std::expected<Reply, LLMGenerationError>> send(platform::HttpRequest request, CancellationToken cancel)
{
    for (const platform::HttpHeader& header : request.headers) {
        if (!platform::HttpClient::isCredentialHeader(header.first)) continue;
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there
        // and pass for a control character.
        for (const char c : header.second)
            if (uchar(c) < 0x20 || uchar(c) == 0x7f)
                co_return std::unexpected(LLMGenerationError::network(kControlCharacterInCredentials));
    }
    // The headers have been checked by now, so the request may be moved away. Only a client error
    // becomes `network`; a status such as 401 comes back as an ordinary Reply for the caller to
    // judge.
    auto response = co_await platform::HttpClient::shared().send(std::move(request), cancel);
    if (!response) co_return std::unexpected(LLMGenerationError::network(response.error().message));
    co_return Reply{response->status, response->body};
}

QCoro::Task<ConnectionTest> test(platform::HttpRequest request, CancellationToken cancel)
{
    const auto reply = co_await send(std::move(request), cancel);
    if (!reply) co_return ConnectionTest::network(reply.error().message);
    co_return connectionTestResult(reply->status, reply->body);
}

// Each step returns at its own failure: a request that could not be built, a transport error, a
// status outside 200 to 299, then a reply without text. So `parse` sees only the bodies of
// successful replies.
QCoro::Task<LLMResult> exchange(std::expected<platform::HttpRequest, LLMGenerationError> request, ReplyParser parse,
                                CancellationToken cancel)
{
    if (!request) co_return std::unexpected(request.error());
    const auto reply = co_await send(std::move(*request), cancel);
    if (!reply) co_return std::unexpected(reply.error());
    if (!reply->isSuccess()) co_return std::unexpected(generationError(reply->status, reply->body));
    const auto text = parse(reply->body);
    if (!text) co_return std::unexpected(LLMGenerationError::empty());
    co_return *text;
}

// Tries three shapes in order: {"error": {"message": "x"}}, {"error": "x"} and {"message": "x"}.
// An error object without a message string still falls through to the top-level message.
std::optional<QString> errorMessage(const QByteArray& body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject()) return std::nullopt;
    const QJsonObject top = doc.object();
    const QJsonValue error = top.value(QLatin1String("error"));
    if (error.isObject()) {
        const QJsonValue message = error.toObject().value(QLatin1String("message"));
        if (message.isString()) return message.toString();
    }
    if (error.isString()) return error.toString();
    const QJsonValue message = top.value(QLatin1String("message"));
    if (message.isString()) return message.toString();
    return std::nullopt;
}

QString shortenedMessage(const QString& message)
{
    // size() counts UTF-16 units, of which a character has at least one, so a text this short
    // cannot exceed the limit and needs no boundary search.
    if (message.size() <= kMaxMessageCharacters) return message;
    // Cut between user-perceived characters, never inside one.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, message);
    qsizetype cut = 0;
    // Stops after 299 characters, which leaves one place for the ellipsis: 301 plain letters
    // become 299 and the ellipsis, 300 in all.
    for (qsizetype count = 0; count < kMaxMessageCharacters - 1; ++count) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0) return message;
        cut = next;
    }
    // This is the end of character 300. If the text ends there it is kept whole, as with 300 emoji
    // of two units each, whose size() is 600.
    const qsizetype afterLimit = finder.toNextBoundary();
    if (afterLimit < 0 || afterLimit == message.size()) return message;  // it fits after all
    return message.left(cut).trimmed() + QChar(0x2026);
}

// Both callers handle 2xx before calling this, so any status here counts as a failure. A 500 whose
// body holds no message becomes providerError with "HTTP 500".
LLMGenerationError generationError(int status, const QByteArray& body)
{
    switch (status) {
    case 401:
    case 403: return LLMGenerationError::invalidCredentials();
    case 404: return LLMGenerationError::modelUnavailable();
    case 429: return LLMGenerationError::rateLimited();
    // A 400 may also mean a bad key, so the wording decides: "API key not valid" contains "api
    // key" and becomes invalidCredentials. The hints must be in lower case because the message is
    // lowered first, and the search covers the full message, before any shortening.
    case 400: {
        const auto message = errorMessage(body);
        if (!message) return LLMGenerationError::providerError(QStringLiteral("HTTP 400"));
        const QString lower = message->toLower();
        for (const char* hint : {"api key", "api_key", "credential", "unauthor"})
            if (lower.contains(QLatin1String(hint))) return LLMGenerationError::invalidCredentials();
        return LLMGenerationError::providerError(shortenedMessage(*message));
    }
    default: break;
    }
    const auto message = errorMessage(body);
    return LLMGenerationError::providerError(message ? shortenedMessage(*message)
                                                     : QStringLiteral("HTTP %1").arg(status));
}

// Goes through generationError so that a test and a rewrite name the same failure alike, then
// translates the kind, since ConnectionTest has its own enum.
ConnectionTest connectionTestResult(int status, const QByteArray& body)
{
    if (status >= 200 && status <= 299) return ConnectionTest::ok();
    const LLMGenerationError error = generationError(status, body);
    switch (error.kind) {
    case LLMGenerationError::Kind::invalidCredentials: return ConnectionTest::invalidCredentials();
    case LLMGenerationError::Kind::modelUnavailable: return ConnectionTest::modelUnavailable();
    case LLMGenerationError::Kind::rateLimited: return ConnectionTest::rateLimited();
    case LLMGenerationError::Kind::network: return ConnectionTest::network(error.message);
    // Takes providerError, whose message has already been shortened.
    default: return ConnectionTest::providerError(error.message);
    }
}

}  // namespace LLM

}  // namespace quilo
