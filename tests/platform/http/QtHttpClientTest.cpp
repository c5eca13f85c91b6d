/*
 * Drives the HTTP client against servers on the loopback address and checks what comes back as a
 * response or a typed error, and often also what the server received. Each test scripts a server's
 * replies, sends requests one at a time through a helper that waits for the result, then compares
 * both ends. The TLS tests need a certificate generated by the openssl command, which is added to
 * the process-wide default SSL configuration while its holder lives. One of them also needs the
 * nghttpd program. Redirects, size limits, timeouts, cancellation, header checks and streaming are
 * covered.
 */
#include "platform/http/QtHttpClient.h"
#include "support/LocalHttpServer.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quilo;
using namespace quilo::platform;
using quilo::test::LocalHttpServer;
using quilo::test::ScriptedReply;

namespace {
// Waits for the send to finish, so tests read as plain sequential code. The request is taken by
// value, which lets a loop send the same one repeatedly although each copy is moved on into the
// client.
std::expected<HttpResponse, HttpError> run(HttpClient& client, HttpRequest request, CancellationToken cancel = {},
                                           HttpSink sink = {})
{
    return test::runTask(client.send(std::move(request), cancel, std::move(sink)));
}
// A certificate for 127.0.0.1, made for the test and trusted while the object lives.
class TrustedCertificate {
public:
    // Each early return leaves m_ready false and the default configuration untouched, so a test
    // has to check ready() before relying on the certificate.
    TrustedCertificate()
    {
        QProcess openssl;
        // The address goes in subjectAltName as an IP entry because host checks match an IP
        // address against that, not just the common name. The key is written without a passphrase
        // (-nodes), so it can be loaded as it is.
        openssl.start(
            QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
             QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
             QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
             QStringLiteral("-keyout"), keyPath(), QStringLiteral("-out"), certPath()});
        // waitForFinished() also returns false when openssl could not be started, so a machine
        // without it ends up here too.
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) return;
        m_certificates = QSslCertificate::fromPath(certPath());
        if (m_certificates.isEmpty()) return;
        m_previous = QSslConfiguration::defaultConfiguration();
        // Extends a copy of the current configuration, so the authorities already trusted stay
        // trusted and m_previous stays as it was for the destructor.
        QSslConfiguration trusting = m_previous;
        trusting.addCaCertificates(m_certificates);
        QSslConfiguration::setDefaultConfiguration(trusting);
        m_ready = true;
    }
    // Puts the old default back only if the constructor replaced it. Without the check, a failed
    // setup would install the empty m_previous for the whole process. Holders whose lifetimes
    // overlap must end in reverse order, or an older default returns too early.
    ~TrustedCertificate()
    {
        if (m_ready) QSslConfiguration::setDefaultConfiguration(m_previous);
    }

    bool ready() const { return m_ready; }
    QString certPath() const { return m_dir.filePath(QStringLiteral("cert.pem")); }
    QString keyPath() const { return m_dir.filePath(QStringLiteral("key.pem")); }
    // A null certificate when none was loaded, since value(0) tolerates an empty list.
    QSslCertificate certificate() const { return m_certificates.value(0); }

private:
    // Deletes the key and certificate files with this object, so the paths handed out are good
    // only while it lives.
    QTemporaryDir m_dir;
    QList<QSslCertificate> m_certificates;
    QSslConfiguration m_previous;
    bool m_ready = false;
};

// An HTTPS server on 127.0.0.1 that answers every request with one redirect.
class TlsRedirector {
public:
    // Everything is set up here, and any failure leaves ready() false. The serving configuration
    // has to be in place before listen(), so that the first connection already finds its
    // certificate and key.
    explicit TlsRedirector(QByteArray location) : m_location(std::move(location))
    {
        QFile keyFile(m_certificate.keyPath());
        if (!m_certificate.ready() || !keyFile.open(QIODevice::ReadOnly)) return;
        QSslConfiguration serving = QSslConfiguration::defaultConfiguration();
        serving.setLocalCertificate(m_certificate.certificate());
        serving.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
        m_server.setSslConfiguration(serving);
        QObject::connect(&m_server, &QSslServer::pendingConnectionAvailable, &m_server, [this] {
            // One signal may stand for several waiting connections, so the queue is drained until
            // it gives null. QSslServer queues QSslSocket objects, which is what makes the static
            // cast valid.
            while (auto* socket = static_cast<QSslSocket*>(m_server.nextPendingConnection())) {
                QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket] {
                    m_buffer += socket->readAll();
                    // A request can arrive in pieces; the answer waits for the blank line that
                    // ends the headers.
                    if (!m_buffer.contains("\r\n\r\n")) return;
                    ++m_requests;
                    socket->write("HTTP/1.1 307 Temporary Redirect\r\nLocation: " + m_location
                                  + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
            }
        });
        // Port 0 lets the system pick a free one, which url() then reads back from the server.
        m_ready = m_server.listen(QHostAddress::LocalHost, 0);
    }

    bool ready() const { return m_ready; }
    int requests() const { return m_requests; }
    QString url(const QString& path) const
    {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }

private:
    // Declared before the server, so it is ready when the constructor body uses it and is
    // destroyed after the server: the certificate stays trusted as long as the server exists.
    TrustedCertificate m_certificate;
    QByteArray m_location;
    QSslServer m_server;
    QByteArray m_buffer;
    int m_requests = 0;
    bool m_ready = false;
};

}  // namespace

TEST(QtHttpClient, ErrorStatusesStillCarryTheirBody)
{
    LocalHttpServer server;
    QtHttpClient client;
    for (int status : {200, 204, 400, 401, 404, 429, 500}) {
        // A 204 reply may not carry a body, so that one status gets an empty one and the check
        // below expects it empty; the other six must deliver theirs.
        server.enqueue(
            ScriptedReply::json(status, status == 204 ? QByteArray() : QByteArray(R"({"error":{"message":"m"}})")));
        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(server.url(QStringLiteral("/v1/x?a=1")));
        request.setHeader("Content-Type", "application/json");
        request.body = R"({"q":1})";
        const auto response = run(client, request);
        ASSERT_TRUE(response.has_value()) << status << " " << response.error().message.toStdString();
        EXPECT_EQ(response->status, status);
        EXPECT_EQ(response->body.isEmpty(), status == 204);
    }
    // The last request is the one answered with 500: an error status changes nothing about what
    // was sent. The server reports "/v1/x?a=1" split into path and query.
    const auto seen = server.lastRequest();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/v1/x");
    EXPECT_EQ(seen.query, "a=1");
    EXPECT_EQ(seen.body, R"({"q":1})");
}

// Ten refusals come first, two kinds of request times five redirect statuses, then the two cases
// where following is right: within the same origin, and a download without credentials or body.
TEST(QtHttpClient, CredentialsAndBodiesNeverFollowARedirectToAnotherOrigin)
{
    LocalHttpServer origin, other;
    QtHttpClient client;
    // The other server would answer with success, so a redirect wrongly followed shows up as a
    // response and not as some unrelated failure.
    other.setHandler([](const auto&) {
        return ScriptedReply::json(200, R"({"choices":[{"message":{"content":"from elsewhere"}}]})");
    });

    HttpRequest withKey;
    withKey.method = "GET";
    withKey.url = QUrl(origin.url(QStringLiteral("/start")));
    withKey.setHeader("x-api-key", "secret");
    HttpRequest withText;  // no credentials, but the user's text
    withText.method = "POST";
    withText.url = withKey.url;
    withText.body = R"({"messages":[{"content":")" + QByteArray(100'000, 'd') + R"("}]})";

    for (const HttpRequest& request : {withKey, withText}) {
        for (int status : {301, 302, 303, 307, 308}) {
            origin.enqueue(ScriptedReply::redirect(status, other.url(QStringLiteral("/landing")).toUtf8()));
            const auto r = run(client, request);
            ASSERT_FALSE(r.has_value()) << request.method.constData() << " " << status;
            EXPECT_EQ(r.error().kind, HttpError::Kind::redirectRefused)
                << request.method.constData() << " " << status << " " << r.error().message.toStdString();
            // The message names only the base address of the target, not the "/landing" path.
            EXPECT_EQ(
                r.error().message,
                QStringLiteral("The server redirected the request to another address (%1); it was not sent there.")
                    .arg(other.baseUrl()));
        }
    }
    // Another port of the same host is another origin too.
    EXPECT_TRUE(other.requests().isEmpty());

    // Within the origin the request is followed whole.
    HttpRequest both = withText;
    both.setHeader("Authorization", "Bearer secret");
    // Replies are used in the order queued: the redirect answers the first request and the 200
    // answers the one to "/again". Status 307 requires the method and body to be kept.
    origin.enqueue(ScriptedReply::redirect(307, "/again"));
    origin.enqueue(ScriptedReply::json(200, "{}"));
    ASSERT_TRUE(run(client, both).has_value());
    EXPECT_EQ(origin.lastRequest().path, "/again");
    EXPECT_EQ(origin.lastRequest().header("Authorization"), "Bearer secret");
    EXPECT_EQ(origin.lastRequest().body, both.body);

    // A plain download may move to a mirror.
    HttpRequest download;
    download.url = QUrl(origin.url(QStringLiteral("/model.bin")));
    origin.enqueue(ScriptedReply::redirect(302, other.url(QStringLiteral("/mirror/model.bin")).toUtf8()));
    const auto fetched = run(client, download);
    ASSERT_TRUE(fetched.has_value());
    EXPECT_EQ(other.lastRequest().path, "/mirror/model.bin");
    // The response reports the address it finally came from, not the one first asked.
    EXPECT_EQ(fetched->url, QUrl(other.url(QStringLiteral("/mirror/model.bin"))));
}

TEST(QtHttpClient, NeverFollowsHttpsToPlainHttp)
{
    LocalHttpServer plain;
    plain.setHandler([](const auto&) { return ScriptedReply::json(200, "{}"); });
    TlsRedirector secure(plain.url(QStringLiteral("/clear")).toUtf8());
    ASSERT_TRUE(secure.ready());
    QtHttpClient client;
    HttpRequest request;  // nothing secret: the scheme rule alone refuses it
    request.url = QUrl(secure.url(QStringLiteral("/start")));
    const auto r = run(client, request);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, HttpError::Kind::redirectRefused) << r.error().message.toStdString();
    EXPECT_EQ(r.error().message, QStringLiteral("A redirect to a less secure address was refused."));
    // One request seen means the TLS connection worked, so the refusal is about the redirect and
    // not about the certificate.
    EXPECT_EQ(secure.requests(), 1);
    EXPECT_TRUE(plain.requests().isEmpty());
}

TEST(QtHttpClient, ABodyReadOnceGoesOutWholeOverHttp2)
{
    // Vendors speak HTTP/2 where the client offers it; this server speaks nothing else.
    TrustedCertificate certificate;
    ASSERT_TRUE(certificate.ready());
    // Borrows a free port from the system and closes the probe, so that nghttpd can bind the same
    // number.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    QProcess server;
    server.start(QStringLiteral("nghttpd"),
                 {QStringLiteral("--echo-upload"), QStringLiteral("--address=127.0.0.1"), QString::number(port),
                  certificate.keyPath(), certificate.certPath()});
    ASSERT_TRUE(server.waitForStarted());
    QtHttpClient client;
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(QStringLiteral("https://127.0.0.1:%1/v1/chat/completions").arg(port));
    request.setHeader("Authorization", "Bearer secret");
    request.setHeader("Content-Type", "application/json");
    // The 200,000 filler bytes exceed HTTP/2's default initial window of 65,535 bytes, so an
    // upload at that window has to pause and resume partway through the body.
    request.body = R"({"messages":[{"content":")" + QByteArray(200'000, 'd') + R"("}]})";
    // Starts as an error because a default-made expected would hold a response, and the failure
    // message below reads error().
    std::expected<HttpResponse, HttpError> r = std::unexpected(HttpError{});
    // Until the server listens.
    ASSERT_TRUE(test::waitUntil([&] {
        r = run(client, request);
        return r.has_value();
    })) << r.error().message.toStdString();
    EXPECT_EQ(r->status, 200);
    // With --echo-upload the server sends back what it received, so equality shows that the whole
    // body arrived, in order.
    EXPECT_EQ(r->body, request.body);
    server.kill();
    server.waitForFinished();
}

TEST(QtHttpClient, RedirectsStopAfterTen)
{
    LocalHttpServer server;
    QtHttpClient client;
    server.setHandler([](const auto&) { return ScriptedReply::redirect(302, "/loop"); });
    HttpRequest request;
    request.url = QUrl(server.url(QStringLiteral("/loop")));
    const auto r = run(client, request);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, HttpError::Kind::redirectRefused);
    EXPECT_EQ(r.error().message, QStringLiteral("Too many redirects."));
    // The first request plus one for each redirect followed: with a limit of ten that is eleven
    // requests, and the eleventh redirect is refused.
    EXPECT_EQ(server.requests().size(), QtHttpClient::kMaxRedirects + 1);
}

TEST(QtHttpClient, ARequestWithABodyIsSentOnce)
{
    // Qt sends a request again when the connection closes without an answer.
    const struct {
        const char* label;
        QByteArray raw;
    } cases[] = {
        {"closed without answering", ""},
        {"answered with something that is not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n"},
    };
    for (const auto& c : cases) {
        // A new server and client for each case, so the count starts at zero and no connection is
        // left over from the case before.
        LocalHttpServer server;
        QtHttpClient client;
        server.setHandler([&](const auto&) {
            ScriptedReply reply;
            reply.raw = c.raw;
            return reply;
        });
        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(server.url(QStringLiteral("/v1/chat/completions")));
        request.setHeader("Authorization", "Bearer secret");
        request.body = R"({"messages":[{"content":"dictated"}]})";
        const auto r = run(client, request);
        ASSERT_FALSE(r.has_value()) << c.label;
        EXPECT_EQ(r.error().kind, HttpError::Kind::transport) << c.label;
        EXPECT_FALSE(r.error().message.isEmpty()) << c.label;
        // The point of the test: a second entry would mean the body had been sent twice, and a
        // completion request might then be carried out twice.
        EXPECT_EQ(server.requests().size(), 1) << c.label;
    }
}

TEST(QtHttpClient, HeaderValuesCannotCarryExtraHeaders)
{
    LocalHttpServer server;
    QtHttpClient client;
    server.setHandler([](const auto&) { return ScriptedReply::json(200, "{}"); });
    // Covers CRLF, a bare LF and a NUL. The explicit length 4 keeps the NUL and the "x" after it;
    // without it the value would end at "sk".
    for (const QByteArray& value :
         {QByteArray("sk-abc\r\nX-Injected: 1"), QByteArray("sk-abc\nX-Injected: 1"), QByteArray("sk\0x", 4)}) {
        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(server.url(QStringLiteral("/x")));
        request.setHeader("Authorization", "Bearer " + value);
        request.body = "{}";
        const auto r = run(client, request);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, HttpError::Kind::invalidRequest);
    }
    // The values were refused before anything reached the server, not sent in a cleaned-up form.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST(QtHttpClient, FailuresAreTypedAndReadable)
{
    LocalHttpServer server;
    QtHttpClient client;

    // Nothing moves: the transfer timeout fires.
    ScriptedReply stalled = ScriptedReply::json(200, QByteArray(1000, 'x'));
    stalled.stallAfter = 10;
    server.enqueue(stalled);
    HttpRequest request;
    request.url = QUrl(server.url(QStringLiteral("/slow")));
    request.timeout = std::chrono::milliseconds(300);
    auto r = run(client, request);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, HttpError::Kind::timedOut);
    EXPECT_EQ(r.error().message, QStringLiteral("The request timed out."));
    server.closeStalled();

    // Too large.
    server.enqueue(ScriptedReply::json(200, QByteArray(5000, 'x')));
    request.url = QUrl(server.url(QStringLiteral("/big")));
    // The request object is reused, so the 300 ms limit is lifted here, or the later cases could
    // fail by timing out instead.
    request.timeout = std::chrono::seconds(20);
    request.maxResponseBytes = 1000;
    r = run(client, request);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, HttpError::Kind::tooLarge);

    // Nobody listening.
    const quint16 closedPort = [] {
        // The server is destroyed when the lambda returns, which leaves a port number that was
        // valid a moment ago and now has no listener.
        LocalHttpServer gone;
        return gone.port();
    }();
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort));
    r = run(client, request);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, HttpError::Kind::transport);
    EXPECT_FALSE(r.error().message.isEmpty());

    // Cancelled while waiting.
    ScriptedReply held = ScriptedReply::json(200, QByteArray(100, 'x'));
    held.stallAfter = 1;
    server.enqueue(held);
    CancellationSource source;
    request.url = QUrl(server.url(QStringLiteral("/held")));
    // Fires from the event loop that runs while run() waits, by which time the request is under
    // way.
    QTimer::singleShot(50, [&] { source.cancel(); });
    r = run(client, request, source.token());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, HttpError::Kind::cancelled);
    // Cancelling has to drop the connection as well as return an error; the wait gives the server
    // time to notice the close.
    EXPECT_TRUE(test::waitUntil([&] { return server.openConnections() == 0; })) << "the server still holds the request";
    server.closeStalled();
}

TEST(QtHttpClient, StreamsToASinkWithoutKeepingTheBody)
{
    LocalHttpServer server;
    QtHttpClient client;
    ScriptedReply big = ScriptedReply::json(200, QByteArray(200'000, 'z'));
    // At 16,384 bytes a piece the body takes 13 writes, twelve full ones and a last one of 3,392
    // bytes, so the sink has to join what it gets.
    big.chunkSize = 16'384;
    server.enqueue(big);
    HttpRequest request;
    request.url = QUrl(server.url(QStringLiteral("/file.bin")));
    request.maxResponseBytes = 1000;  // not applied to a sink
    QByteArray got;
    const auto r = run(client, request, {}, [&](const QByteArray& chunk) {
        got += chunk;
        return true;
    });
    ASSERT_TRUE(r.has_value()) << r.error().message.toStdString();
    // What went to the sink is not also kept in the response, so a large download does not have to
    // fit in memory.
    EXPECT_TRUE(r->body.isEmpty());
    EXPECT_EQ(got, QByteArray(200'000, 'z'));

    server.enqueue(big);
    // A sink that returns false ends the transfer with an error of its own kind, distinct from a
    // network failure. The reply is queued again because the first run used it up.
    const auto refused = run(client, request, {}, [](const QByteArray&) { return false; });
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, HttpError::Kind::sinkFailed);
}
