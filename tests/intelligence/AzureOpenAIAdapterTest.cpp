/*
 * Checks how the Azure adapter builds its address from endpoint, deployment and API version, and
 * what it sends there. The first test uses a local server as the endpoint, the second inspects
 * deploymentURL without sending. The last one shows that an unusable endpoint fails before a
 * request goes out, then runs the shared status table with a usable one.
 */
#include "AdapterFixture.h"
#include "intelligence/AzureOpenAIAdapter.h"

using namespace quilo;
using namespace quilo::test;

TEST(AzureOpenAIAdapter, AddressesTheDeploymentAndSendsNoModel)
{
    LocalHttpServer server;
    ScopedHttpClient client;
    // The blanks around the endpoint and its trailing slashes must go, so that the path below
    // starts with a single slash.
    AzureOpenAIAdapter adapter(QStringLiteral("  ") + server.url(QStringLiteral("//")) + QStringLiteral(" "),
                               "2024-10-21", "az-key", "gpt4o-prod");
    server.enqueue(ScriptedReply::json(200, R"({"choices":[{"message":{"content":"ok text"}}]})"));
    const LLMResult result = test::runTask(adapter.generate("sys", "usr"));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, QStringLiteral("ok text"));
    const RecordedRequest seen = server.lastRequest();
    EXPECT_EQ(seen.path, "/openai/deployments/gpt4o-prod/chat/completions");
    EXPECT_EQ(seen.query, "api-version=2024-10-21");
    EXPECT_EQ(seen.header("api-key"), "az-key");
    EXPECT_FALSE(seen.hasHeader("Authorization"));
    // The whole body is compared, so a model field would fail here; the deployment in the path
    // selects the model.
    EXPECT_EQ(seen.json(),
              (QJsonObject{{"messages",
                            QJsonArray{QJsonObject{{"role", "system"}, {"content", "sys"}},
                                       QJsonObject{{"role", "user"}, {"content", "usr"}}}},
                           {"temperature", 0}}));

    // The same empty reply is an error for a rewrite but a pass for the connection test, which
    // needs only the 2xx status.
    server.enqueue(ScriptedReply::json(200, R"({"choices":[{"message":{"content":""}}]})"));
    EXPECT_EQ(test::runTask(adapter.generate("s", "u")).error(), LLMGenerationError::empty());
    server.enqueue(ScriptedReply::json(200, R"({"choices":[{"message":{"content":""}}]})"));
    EXPECT_EQ(test::runTask(adapter.testConnection()), ConnectionTest::ok());
    EXPECT_EQ(server.lastRequest().json(),
              (QJsonObject{{"messages", QJsonArray{QJsonObject{{"role", "user"}, {"content", "Hi"}}}}}));
    EXPECT_EQ(server.lastRequest().query, "api-version=2024-10-21");
}

TEST(AzureOpenAIAdapter, UserValuesCannotReshapeTheAddress)
{
    AzureOpenAIAdapter adapter("https://res.openai.azure.com", "2024-10-21&x=1", "k", "../other/dep?y=2#z");
    const auto url = adapter.deploymentURL();
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->host(), QStringLiteral("res.openai.azure.com"));
    // Compared in encoded form, since a decoded path would show the slashes of the deployment name
    // like real separators. "/", "?", "=" and "#" become %2F, %3F, %3D and %23, so the name stays
    // one path segment; "&" in the version becomes %26 and adds no second parameter.
    EXPECT_EQ(url->path(QUrl::FullyEncoded),
              QStringLiteral("/openai/deployments/..%2Fother%2Fdep%3Fy%3D2%23z/chat/completions"));
    EXPECT_EQ(url->query(QUrl::FullyEncoded), QStringLiteral("api-version=2024-10-21%26x%3D1"));
    EXPECT_FALSE(url->hasFragment());
}

TEST(AzureOpenAIAdapter, UnusableEndpointsSendNothing)
{
    AdapterFixture f;
    // In turn: plain http to a remote host, no scheme, no host, and a scheme other than http or
    // https.
    for (const char* endpoint :
         {"http://res.openai.azure.com", "res.openai.azure.com", "https://", "ftp://res.example"}) {
        AzureOpenAIAdapter adapter(QString::fromLatin1(endpoint), "v", "k", "d");
        EXPECT_EQ(f.generate(adapter).error(), LLMGenerationError::network(QStringLiteral("Invalid endpoint URL")))
            << endpoint;
        EXPECT_EQ(f.testConnection(adapter), ConnectionTest::network(QStringLiteral("Invalid endpoint URL")))
            << endpoint;
    }
    // Must come before the status table, which does send requests through the same server.
    EXPECT_TRUE(f.server.requests().isEmpty());
    expectStatusTable(f, AzureOpenAIAdapter("https://res.openai.azure.com/", "2024-10-21", "k", "d"), "azureOpenAI");
    EXPECT_EQ(f.sentUrl().host(), QStringLiteral("res.openai.azure.com"));
}
