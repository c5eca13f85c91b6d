#pragma once

#include "core/Cancellation.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <chrono>
#include <expected>
#include <functional>

namespace quilo::platform {

using HttpHeader = QPair<QByteArray, QByteArray>;

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    QList<HttpHeader> headers;
    QByteArray body;
    // Longest wait without any data moving (like a URL session's request timeout).
    std::chrono::milliseconds timeout{60'000};
    // Larger bodies fail with `tooLarge` (ignored when the body streams to a sink).
    qint64 maxResponseBytes = 16 * 1024 * 1024;

    void setHeader(const QByteArray& name, const QByteArray& value);
    QByteArray header(const QByteArray& name) const;
};

struct HttpResponse {
    int status = 0;
    QByteArray body;  // empty when the body streamed to a sink
    QList<HttpHeader> headers;
    QUrl url;  // after redirects

    QByteArray header(const QByteArray& name) const;
};

struct HttpError {
    enum class Kind {
        transport,        // no HTTP response: refused, unreachable, TLS, broken
        timedOut,         // nothing moved for the request's timeout
        tooLarge,         // the body exceeded the request's cap
        redirectRefused,  // a redirect to a less safe scheme or another origin, or too many
        invalidRequest,   // the request cannot be sent as it stands (a header with a line break)
        sinkFailed,       // the sink refused the data (disk full, …)
        cancelled,        // the caller's token
    };
    Kind kind = Kind::transport;
    QString message;  // readable English

    QString debugDescription() const { return QStringLiteral("HttpError: ") + message; }
};

// Receives the body in pieces instead of keeping it; returns false to abort.
using HttpSink = std::function<bool(const QByteArray& chunk)>;
using HttpProgress = std::function<void(qint64 received, qint64 total)>;

// One HTTP exchange at a time per call; any number of calls may run at once.
// Redirects are followed (at most 10) but never from https to http. A request
// that carries credentials (Authorization, x-api-key, api-key, x-goog-api-key, …)
// or a body is never redirected to another origin: that ends as
// `redirectRefused`, so neither the key nor the user's text reaches a host the
// caller did not name. A request with a body goes out once: a connection that
// closes without an answer is a failure, never a silent re-send. Header values
// holding CR, LF or NUL are refused before anything is sent. Main thread only.
class HttpClient {
public:
    virtual ~HttpClient() = default;

    virtual QCoro::Task<std::expected<HttpResponse, HttpError>> send(HttpRequest request, CancellationToken cancel = {},
                                                                     HttpSink sink = {},
                                                                     HttpProgress progress = {}) = 0;

    static HttpClient& shared();
    static void setShared(HttpClient* client);  // tests; not owned

    // Names of headers that carry credentials.
    static bool isCredentialHeader(const QByteArray& name);
};

}  // namespace quilo::platform
