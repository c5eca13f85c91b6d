#include "platform/http/QtHttpClient.h"
#include "support/LocalHttpServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace quilo;
using namespace quilo::platform;
using quilo::test::LocalHttpServer;
using quilo::test::ScriptedReply;

namespace {
std::expected<HttpResponse, HttpError> run(HttpClient& client, HttpRequest request, CancellationToken cancel = {},
                                           HttpSink sink = {})
{
    return test::runTask(client.send(std::move(request), cancel, std::move(sink)));
}
}  // namespace

TEST(QtHttpClient, ErrorStatusesStillCarryTheirBody)
{
    LocalHttpServer server;
    QtHttpClient client;
    for (int status : {200, 204, 400, 401, 404, 429, 500}) {
        server.enqueue(ScriptedReply::json(status, status == 204 ? QByteArray() : QByteArray(R"({"error":{"message":"m"}})")));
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
    const auto seen = server.lastRequest();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/v1/x");
    EXPECT_EQ(seen.query, "a=1");
    EXPECT_EQ(seen.body, R"({"q":1})");
}

TEST(QtHttpClient, CrossOriginRedirectDropsCredentialsSameOriginKeepsThem)
{
    LocalHttpServer origin, other;
    QtHttpClient client;
    other.enqueue(ScriptedReply::json(200, "{}"));
    origin.enqueue(ScriptedReply::redirect(307, other.url(QStringLiteral("/landing")).toUtf8()));
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(origin.url(QStringLiteral("/start")));
    for (const char* name : {"Authorization", "x-api-key", "api-key", "x-goog-api-key"}) request.setHeader(name, "secret");
    request.setHeader("anthropic-version", "2023-06-01");
    request.body = "{}";
    ASSERT_TRUE(run(client, request).has_value());
    const auto landed = other.lastRequest();
    EXPECT_EQ(landed.path, "/landing");
    for (const char* name : {"Authorization", "x-api-key", "api-key", "x-goog-api-key"})
        EXPECT_FALSE(landed.hasHeader(name)) << name;
    EXPECT_EQ(landed.header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(landed.method, "POST") << "307 keeps the method";

    origin.enqueue(ScriptedReply::redirect(302, "/again"));
    origin.enqueue(ScriptedReply::json(200, "{}"));
    ASSERT_TRUE(run(client, request).has_value());
    EXPECT_EQ(origin.lastRequest().path, "/again");
    EXPECT_EQ(origin.lastRequest().header("Authorization"), "secret");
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
    request.timeout = std::chrono::seconds(20);
    request.maxResponseBytes = 1000;
    r = run(client, request);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, HttpError::Kind::tooLarge);

    // Nobody listening.
    const quint16 closedPort = [] { LocalHttpServer gone; return gone.port(); }();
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
    QTimer::singleShot(50, [&] { source.cancel(); });
    r = run(client, request, source.token());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, HttpError::Kind::cancelled);
    server.closeStalled();
}

TEST(QtHttpClient, StreamsToASinkWithoutKeepingTheBody)
{
    LocalHttpServer server;
    QtHttpClient client;
    ScriptedReply big = ScriptedReply::json(200, QByteArray(200'000, 'z'));
    big.chunkSize = 16'384;
    server.enqueue(big);
    HttpRequest request;
    request.url = QUrl(server.url(QStringLiteral("/file.bin")));
    request.maxResponseBytes = 1000;  // not applied to a sink
    QByteArray got;
    const auto r = run(client, request, {}, [&](const QByteArray& chunk) { got += chunk; return true; });
    ASSERT_TRUE(r.has_value()) << r.error().message.toStdString();
    EXPECT_TRUE(r->body.isEmpty());
    EXPECT_EQ(got, QByteArray(200'000, 'z'));

    server.enqueue(big);
    const auto refused = run(client, request, {}, [](const QByteArray&) { return false; });
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, HttpError::Kind::sinkFailed);
}
