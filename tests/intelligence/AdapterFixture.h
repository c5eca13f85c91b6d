/*
 * Gives the adapter tests a local server with scripted replies, an HTTP client that forwards to
 * it, and one table of status codes with the outcomes expected for them. A test queues a reply,
 * runs generate or testConnection to its result through runTask, and then compares that result and
 * the request that was sent. The address is read from the client, because the server sees only its
 * own, while the body is read from the server. expectStatusTable puts one adapter through the
 * whole table, so the families are held to the same mapping.
 */
#pragma once

#include "intelligence/LLMAdapter.h"
#include "support/ForwardingHttpClient.h"
#include "support/LocalHttpServer.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace quilo::test {

// A local server that stands in for every vendor host: requests to the
// adapters' fixed addresses arrive here.
struct AdapterFixture {
    LocalHttpServer server;
    // Built from the server's base URL, so the server has to stay declared above it.
    ForwardingHttpClient client{server.baseUrl()};

    LLMResult generate(const LLMAdapter& adapter, const QString& system = QStringLiteral("SYS"),
                       const QString& user = QStringLiteral("USER"))
    {
        return runTask(adapter.generate(system, user));
    }
    ConnectionTest testConnection(const LLMAdapter& adapter) { return runTask(adapter.testConnection()); }

    // Address as the adapter built it, and the body as the server got it.
    QUrl sentUrl() const { return client.lastRequest().url; }
    QJsonObject sentBody() const { return server.lastRequest().json(); }
};

inline QStringList sortedKeys(const QJsonObject& object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

// The status table every HTTP family shares, for a rewrite and a test.
struct StatusCase {
    int status;
    QByteArray body;
    LLMGenerationError generation;
    ConnectionTest test;
};

inline QList<StatusCase> sharedStatusCases()
{
    using G = LLMGenerationError;
    using T = ConnectionTest;
    // For 401, 403, 404 and 429 the status alone decides, and the 404 message is dropped. A 400
    // depends on its text: a complaint about the API key counts as bad credentials, other text is
    // passed on. The last two rows show the fallback: a body that is not JSON gives "HTTP 500", a
    // readable one gives its own message.
    return {
        {401, "{}", G::invalidCredentials(), T::invalidCredentials()},
        {403, "", G::invalidCredentials(), T::invalidCredentials()},
        {404, R"({"error":{"message":"no such model"}})", G::modelUnavailable(), T::modelUnavailable()},
        {429, "", G::rateLimited(), T::rateLimited()},
        {400, R"({"error":{"message":"API key not valid. Please pass a valid API key."}})", G::invalidCredentials(),
         T::invalidCredentials()},
        {400, R"({"error":{"message":"max_tokens too large"}})",
         G::providerError(QStringLiteral("max_tokens too large")),
         T::providerError(QStringLiteral("max_tokens too large"))},
        {500, "gateway", G::providerError(QStringLiteral("HTTP 500")), T::providerError(QStringLiteral("HTTP 500"))},
        {529, R"({"error":{"type":"overloaded_error","message":"Overloaded"}})",
         G::providerError(QStringLiteral("Overloaded")), T::providerError(QStringLiteral("Overloaded"))},
    };
}

inline void expectStatusTable(AdapterFixture& f, const LLMAdapter& adapter, const char* family)
{
    for (const StatusCase& c : sharedStatusCases()) {
        // One reply serves one exchange, so the same case is queued again for the connection test
        // below.
        f.server.enqueue(ScriptedReply::json(c.status, c.body));
        const LLMResult result = f.generate(adapter);
        // Reading error() needs a result without a value, so this has to stop the helper. It
        // returns from the helper only; the calling test goes on.
        ASSERT_FALSE(result.has_value()) << family << " " << c.status;
        EXPECT_EQ(result.error(), c.generation) << family << " " << c.status << " " << c.body.constData();
        f.server.enqueue(ScriptedReply::json(c.status, c.body));
        EXPECT_EQ(f.testConnection(adapter), c.test) << family << " " << c.status;
    }
    // Any 2xx passes a test, whatever the body.
    for (int status : {200, 201, 204}) {
        f.server.enqueue(ScriptedReply::json(status, status == 204 ? QByteArray() : QByteArray("not json")));
        EXPECT_EQ(f.testConnection(adapter), ConnectionTest::ok()) << family << " " << status;
    }
}

}  // namespace quilo::test
