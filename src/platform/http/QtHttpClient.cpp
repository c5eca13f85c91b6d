#include "platform/http/QtHttpClient.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

namespace quilo::platform {

namespace {

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(a.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80)
        == b.port(b.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
}

QString originText(const QUrl& url)
{
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

bool hasLineBreakOrNul(const QByteArray& text)
{
    return text.contains('\r') || text.contains('\n') || text.contains('\0');
}

// The body of a request, handed to Qt so that it can be read once only. Qt
// re-sends a request whose connection closed before an answer (up to three
// times); with a body that cannot be rewound it reports an error instead, so
// the body and its key go out once. Rewinding before anything was read is
// allowed: then nothing has been sent yet.
class OneShotBody final : public QIODevice {
public:
    explicit OneShotBody(QByteArray data) : m_data(std::move(data))
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_data.size(); }
    bool reset() override { return m_read == 0 && QIODevice::reset(); }
    bool seek(qint64 position) override { return position == m_read && QIODevice::seek(position); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 count = std::min(maxSize, qint64(m_data.size()) - m_read);
        if (count <= 0) return 0;
        std::memcpy(data, m_data.constData() + m_read, size_t(count));
        m_read += count;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_read = 0;  // bytes handed to Qt so far
};

}  // namespace

QtHttpClient::QtHttpClient() : m_manager(new QNetworkAccessManager) {}
QtHttpClient::~QtHttpClient() { delete m_manager; }

QCoro::Task<std::expected<HttpResponse, HttpError>> QtHttpClient::send(HttpRequest request, CancellationToken cancel,
                                                                       HttpSink sink, HttpProgress progress)
{
    const QUrl originalUrl = request.url;
    for (const HttpHeader& h : request.headers) {
        if (hasLineBreakOrNul(h.first) || hasLineBreakOrNul(h.second)) {
            // Qt would write it as it stands and the rest of the line would become headers of its own.
            co_return std::unexpected(
                HttpError{HttpError::Kind::invalidRequest,
                          QStringLiteral("A request header contains a line break; nothing was sent.")});
        }
    }
    // Credentials and a body (the user's text) may only go where the caller sent them.
    bool staysAtOrigin = !request.body.isEmpty();
    for (const HttpHeader& h : request.headers)
        if (isCredentialHeader(h.first)) staysAtOrigin = true;

    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        if (cancel.isCancelled())
            co_return std::unexpected(HttpError{HttpError::Kind::cancelled, QStringLiteral("cancelled")});

        QNetworkRequest qreq(request.url);
        qreq.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        qreq.setTransferTimeout(int(request.timeout.count()));
        for (const HttpHeader& h : request.headers) qreq.setRawHeader(h.first, h.second);

        QNetworkReply* reply = nullptr;
        if (request.body.isEmpty()) {
            reply = m_manager->sendCustomRequest(qreq, request.method, request.body);
        } else {
            // Unbuffered, so Qt reads the body from the device and cannot keep a copy to send again.
            qreq.setHeader(QNetworkRequest::ContentLengthHeader, request.body.size());
            qreq.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
            auto* body = new OneShotBody(request.body);
            reply = m_manager->sendCustomRequest(qreq, request.method, body);
            body->setParent(reply);
        }
        QPointer<QNetworkReply> guard(reply);
        auto cancelledByUs = std::make_shared<std::atomic<bool>>(false);
        bool tooLarge = false;
        bool sinkFailed = false;
        qint64 received = 0;
        QByteArray collected;

        const int cancelId = cancel.onCancel([guard, cancelledByUs] {
            // May run on another thread: hop to the reply's thread to abort.
            QMetaObject::invokeMethod(
                guard.data(),
                [guard, cancelledByUs] {
                    if (guard && guard->isRunning()) {
                        cancelledByUs->store(true);
                        guard->abort();
                    }
                },
                Qt::QueuedConnection);
        });

        auto drain = [&] {
            const QByteArray chunk = reply->readAll();
            if (chunk.isEmpty()) return;
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const bool redirect = status >= 300 && status < 400 && reply->hasRawHeader("Location");
            received += chunk.size();
            if (sink && !redirect && status >= 200 && status < 300) {
                if (!sink(chunk)) {
                    sinkFailed = true;
                    reply->abort();
                }
                return;
            }
            if (received > request.maxResponseBytes) {
                tooLarge = true;
                reply->abort();
                return;
            }
            collected.append(chunk);
        };
        QObject::connect(reply, &QIODevice::readyRead, reply, drain);
        if (progress) {
            QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                             [progress](qint64 got, qint64 total) { progress(got, total); });
        }

        co_await qCoro(reply).waitForFinished();
        cancel.removeCallback(cancelId);
        if (reply->bytesAvailable() > 0) drain();

        const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const QNetworkReply::NetworkError qtError = reply->error();
        QList<HttpHeader> headers;
        for (const auto& pair : reply->rawHeaderPairs()) headers.append({pair.first, pair.second});
        const QString errorString = reply->errorString();
        reply->deleteLater();

        if (cancelledByUs->load() || cancel.isCancelled())
            co_return std::unexpected(HttpError{HttpError::Kind::cancelled, QStringLiteral("cancelled")});
        if (tooLarge)
            co_return std::unexpected(
                HttpError{HttpError::Kind::tooLarge,
                          QStringLiteral("The response is larger than %1 bytes.").arg(request.maxResponseBytes)});
        if (sinkFailed)
            co_return std::unexpected(
                HttpError{HttpError::Kind::sinkFailed, QStringLiteral("The downloaded data could not be stored.")});
        if (qtError == QNetworkReply::OperationCanceledError)  // our transfer timeout fired
            co_return std::unexpected(HttpError{HttpError::Kind::timedOut, QStringLiteral("The request timed out.")});

        // Qt reports 4xx/5xx as errors too; an HTTP status means an HTTP answer.
        if (!statusAttr.isValid() && qtError == QNetworkReply::ContentReSendError) {
            // Qt wanted to send the body a second time after the connection closed without an answer.
            co_return std::unexpected(
                HttpError{HttpError::Kind::transport,
                          QStringLiteral("The server closed the connection without a valid answer.")});
        }
        if (!statusAttr.isValid()) {
            co_return std::unexpected(
                HttpError{HttpError::Kind::transport,
                          errorString.isEmpty() ? QStringLiteral("The network connection failed.") : errorString});
        }
        // With a status, a refused rewind only means Qt prepared to follow a
        // 307 or 308 itself; redirects are ours, below.
        const int status = statusAttr.toInt();
        if (qtError != QNetworkReply::NoError && qtError < QNetworkReply::ContentAccessDenied
            && qtError != QNetworkReply::UnknownNetworkError) {
            // A transport failure after the status line (the body broke off).
            co_return std::unexpected(HttpError{HttpError::Kind::transport, errorString});
        }

        const bool isRedirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        QByteArray location;
        for (const HttpHeader& h : headers)
            if (h.first.compare("location", Qt::CaseInsensitive) == 0) location = h.second;
        if (isRedirect && !location.isEmpty()) {
            const QUrl next = request.url.resolved(QUrl::fromEncoded(location));
            const QString fromScheme = request.url.scheme().toLower();
            const QString toScheme = next.scheme().toLower();
            if (!next.isValid() || (toScheme != QLatin1String("https") && toScheme != QLatin1String("http"))
                || (fromScheme == QLatin1String("https") && toScheme != QLatin1String("https"))) {
                co_return std::unexpected(
                    HttpError{HttpError::Kind::redirectRefused,
                              QStringLiteral("A redirect to a less secure address was refused.")});
            }
            if (staysAtOrigin && !sameOrigin(originalUrl, next)) {
                co_return std::unexpected(HttpError{
                    HttpError::Kind::redirectRefused,
                    QStringLiteral("The server redirected the request to another address (%1); it was not sent there.")
                        .arg(originText(next))});
            }
            if (status == 303 || ((status == 301 || status == 302) && request.method == "POST")) {
                request.method = "GET";
                request.body.clear();
                QList<HttpHeader> kept;
                for (const HttpHeader& h : request.headers)
                    if (h.first.compare("content-type", Qt::CaseInsensitive) != 0) kept.append(h);
                request.headers = kept;
            }
            request.url = next;
            received = 0;
            continue;
        }

        HttpResponse response;
        response.status = status;
        response.body = collected;
        response.headers = headers;
        response.url = request.url;
        co_return response;
    }
    co_return std::unexpected(HttpError{HttpError::Kind::redirectRefused, QStringLiteral("Too many redirects.")});
}

}  // namespace quilo::platform
