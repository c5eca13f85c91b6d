#pragma once

#include "platform/http/HttpClient.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>
#include <chrono>
#include <expected>
#include <optional>

namespace quilo {

enum class GenerationProfile { quality, lowLatency };

// The text key for an identifier: `prefix` followed by the identifier in lower
// snake case ("ai_field_" and "apiKey" give "ai_field_api_key").
QString textKey(const char* prefix, const QString& identifier);

// One configuration field of a vendor, as the settings forms show it.
struct LLMField {
    QString id;
    QString labelKey;  // always textKey("ai_field_", id)
    bool isSecret = false;
    std::optional<QString> placeholder;

    static LLMField make(const QString& id, bool isSecret, std::optional<QString> placeholder = std::nullopt)
    {
        return LLMField{id, textKey("ai_field_", id), isSecret, std::move(placeholder)};
    }
    friend bool operator==(const LLMField&, const LLMField&) = default;
};

// Why a rewrite failed. Messages are literal English or the vendor's own words;
// only the engine facade turns cases into user texts.
struct LLMGenerationError {
    enum class Kind { network, providerError, misconfigured, invalidCredentials, modelUnavailable, rateLimited, empty };
    Kind kind = Kind::network;
    QString message;  // network, providerError, misconfigured only

    static LLMGenerationError network(QString m) { return {Kind::network, std::move(m)}; }
    static LLMGenerationError providerError(QString m) { return {Kind::providerError, std::move(m)}; }
    static LLMGenerationError misconfigured(QString m) { return {Kind::misconfigured, std::move(m)}; }
    static LLMGenerationError invalidCredentials() { return {Kind::invalidCredentials, {}}; }
    static LLMGenerationError modelUnavailable() { return {Kind::modelUnavailable, {}}; }
    static LLMGenerationError rateLimited() { return {Kind::rateLimited, {}}; }
    static LLMGenerationError empty() { return {Kind::empty, {}}; }

    bool hasMessage() const
    {
        return kind == Kind::network || kind == Kind::providerError || kind == Kind::misconfigured;
    }
    // The case name, and for a case with a message: name("message").
    QString debugDescription() const;
    friend bool operator==(const LLMGenerationError&, const LLMGenerationError&) = default;
};

// The outcome of a connection test; callers compare it with `ok`.
struct ConnectionTest {
    enum class Kind { ok, invalidCredentials, modelUnavailable, rateLimited, network, providerError };
    Kind kind = Kind::ok;
    QString message;  // network, providerError only

    static ConnectionTest ok() { return {Kind::ok, {}}; }
    static ConnectionTest network(QString m) { return {Kind::network, std::move(m)}; }
    static ConnectionTest providerError(QString m) { return {Kind::providerError, std::move(m)}; }
    static ConnectionTest invalidCredentials() { return {Kind::invalidCredentials, {}}; }
    static ConnectionTest modelUnavailable() { return {Kind::modelUnavailable, {}}; }
    static ConnectionTest rateLimited() { return {Kind::rateLimited, {}}; }

    bool isOk() const { return kind == Kind::ok; }
    QString debugDescription() const;
    friend bool operator==(const ConnectionTest&, const ConnectionTest&) = default;
};

using LLMResult = std::expected<QString, LLMGenerationError>;

// One polishing engine. Adapters are immutable values holding only their
// configuration, so any number of calls may run on one adapter at once; the
// caller keeps the adapter alive until its call has finished. Cancelling the
// token aborts the exchange in flight: the call ends as `network`, like any
// other transport failure.
class LLMAdapter {
public:
    virtual ~LLMAdapter() = default;
    virtual QCoro::Task<LLMResult> generate(QString system, QString user, CancellationToken cancel = {}) const = 0;
    virtual QCoro::Task<ConnectionTest> testConnection(CancellationToken cancel = {}) const = 0;
};

// What every vendor adapter type tells the catalogue about its vendor.
struct VendorDescription {
    QString displayName;
    QString taglineKey;
    QList<LLMField> fields;
    QString baseURL;                      // empty where the user enters it
    std::optional<QString> defaultModel;  // set where the model is fixed
    bool isRecommended = false;
};

// The HTTP operations shared by the adapters.
namespace LLM {

inline constexpr auto kGenerationTimeout = std::chrono::seconds(60);
inline constexpr auto kConnectionTestTimeout = std::chrono::seconds(20);

struct Reply {
    int status = 0;
    QByteArray body;
    bool isSuccess() const { return status >= 200 && status <= 299; }
};

QString join(const QString& base, const QString& path);
// HTTPS, or plain HTTP only to a loopback host or a ".local" name; else none.
std::optional<QUrl> endpoint(const QString& base, const QString& path);
// The scheme and host rule of `endpoint` applied to a URL built elsewhere.
bool isAcceptableEndpoint(const QUrl& url);

// A POST carrying a compact JSON body and "Content-Type: application/json".
platform::HttpRequest jsonPost(const QUrl& url, const QJsonObject& body, std::chrono::milliseconds timeout);
QByteArray compactJson(const QJsonObject& body);

// One exchange. A credential header holding a line break or another control
// character (a key pasted with its line end) fails before anything is sent.
QCoro::Task<std::expected<Reply, LLMGenerationError>> send(platform::HttpRequest request,
                                                           CancellationToken cancel = {});
QCoro::Task<ConnectionTest> test(platform::HttpRequest request, CancellationToken cancel = {});

// One rewrite: send the built request, map a failed status, read the reply
// with `parse`; no text is `empty`.
using ReplyParser = std::optional<QString> (*)(const QByteArray& body);
QCoro::Task<LLMResult> exchange(std::expected<platform::HttpRequest, LLMGenerationError> request, ReplyParser parse,
                                CancellationToken cancel = {});

inline const QString kControlCharacterInCredentials =
    QStringLiteral("The API key or credentials contain a line break or another control character. Enter them again.");

// A vendor's message is shown to the user: longer ones are cut to this many
// characters and end with an ellipsis.
inline constexpr qsizetype kMaxMessageCharacters = 300;
QString shortenedMessage(const QString& message);

LLMGenerationError generationError(int status, const QByteArray& body);
ConnectionTest connectionTestResult(int status, const QByteArray& body);
// The vendor's message as it wrote it, whatever its length.
std::optional<QString> errorMessage(const QByteArray& body);

// {"role": role, "content": content}, the message shape of the chat formats.
QJsonObject chatMessage(const char* role, const QString& content);

// User-perceived characters: an emoji of several code points counts once.
qsizetype characterCount(const QString& text);

}  // namespace LLM

}  // namespace quilo
