/*
 * Pins the request that the Anthropic adapters write and the way they read replies. The first two
 * tests go through a local server and compare path, headers and body, for the fixed vendor address
 * and for a custom base URL. Reply parsing is tested directly on the static parseResponse, without
 * a server. The last test runs both adapters through the shared status table, so their errors
 * match those of the other families.
 */
#include "AdapterFixture.h"
#include "intelligence/AnthropicAdapter.h"

using namespace quilo;
using namespace quilo::test;

TEST(AnthropicAdapter, SendsTheMessagesRequest)
{
    AdapterFixture f;
    for (GenerationProfile profile : {GenerationProfile::quality, GenerationProfile::lowLatency}) {
        AnthropicAdapter adapter("ak", "claude-sonnet-4-6", profile);
        // A reply cut off at the token limit still counts as a result; the stop reason does not
        // turn it into an error.
        f.server.enqueue(
            ScriptedReply::json(200, R"({"content":[{"type":"text","text":"Done."}],"stop_reason":"max_tokens"})"));
        const LLMResult result = f.generate(adapter, QStringLiteral("Rules"), QStringLiteral("text"));
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, QStringLiteral("Done."));
        EXPECT_EQ(f.sentUrl().host(), QStringLiteral("api.anthropic.com"));
        const RecordedRequest seen = f.server.lastRequest();
        EXPECT_EQ(seen.path, "/v1/messages");
        EXPECT_EQ(seen.header("x-api-key"), "ak");
        EXPECT_EQ(seen.header("anthropic-version"), "2023-06-01");
        EXPECT_FALSE(seen.hasHeader("Authorization"));
        // Looks at the bytes as sent, before parsing, where the zero must follow the colon without
        // a space.
        EXPECT_TRUE(seen.body.contains("\"temperature\":0")) << seen.body.constData();
        QJsonObject expected{
            {"model", "claude-sonnet-4-6"},
            {"max_tokens", 2048},
            {"system",
             QJsonArray{QJsonObject{
                 {"type", "text"}, {"text", "Rules"}, {"cache_control", QJsonObject{{"type", "ephemeral"}}}}}},
            {"messages", QJsonArray{QJsonObject{{"role", "user"}, {"content", "text"}}}},
            {"temperature", 0},
        };
        // The bodies are compared whole, so the quality profile fails this test if it sends an
        // effort setting at all.
        if (profile == GenerationProfile::lowLatency) expected.insert("output_config", QJsonObject{{"effort", "low"}});
        EXPECT_EQ(seen.json(), expected);

        f.server.enqueue(ScriptedReply::json(200, "{}"));
        EXPECT_EQ(f.testConnection(adapter), ConnectionTest::ok());
        // The connection test asks for a single token and leaves out the system prompt, the
        // temperature and the effort, even with the low latency profile.
        EXPECT_EQ(f.server.lastRequest().json(),
                  (QJsonObject{{"model", "claude-sonnet-4-6"},
                               {"max_tokens", 1},
                               {"messages", QJsonArray{QJsonObject{{"role", "user"}, {"content", "Hi"}}}}}));
        EXPECT_EQ(f.server.lastRequest().header("x-api-key"), "ak");
    }
}

TEST(AnthropicAdapter, CustomEndpointNeverSendsEffortAndAppendsThePath)
{
    LocalHttpServer server;
    ScopedHttpClient client;
    for (const char* base : {"/svc//", "/svc/v1"}) {
        server.enqueue(ScriptedReply::json(200, R"({"content":[{"type":"text","text":"x"}]})"));
        // The blank in front of the address must be trimmed away, or the URL would not be usable.
        CustomAnthropicAdapter adapter(QStringLiteral(" ") + server.url(QString::fromLatin1(base)), "ck", "my-model");
        ASSERT_TRUE(test::runTask(adapter.generate("s", "u")).has_value());
        const RecordedRequest seen = server.lastRequest();
        // Trailing slashes are dropped, and the path is then appended without looking for a
        // version already there: "/svc//" gives "/svc/v1/messages", "/svc/v1" gives
        // "/svc/v1/v1/messages".
        EXPECT_EQ(seen.path, QByteArray(base).replace("//", "") + "/v1/messages");
        EXPECT_FALSE(seen.json().contains("output_config"));
        EXPECT_EQ(seen.json().value("model").toString(), QStringLiteral("my-model"));
    }
    // Plain http to this host is refused as a bad base URL, which the caller gets as a network
    // error.
    CustomAnthropicAdapter bad(QStringLiteral("http://claude.example.com"), "ck", "m");
    EXPECT_EQ(test::runTask(bad.testConnection()), ConnectionTest::network(QStringLiteral("Invalid base URL")));
}

TEST(AnthropicAdapter, RepliesKeepOnlyTextBlocks)
{
    // Only blocks whose type is "text" count; they are joined with a line break and the whole is
    // trimmed, so A and B give "A\nB" and " C " gives "C". A text field in a tool_use or untyped
    // block is ignored. If only blanks remain, or content is not an array, or the root is not an
    // object, there is no text.
    const struct {
        const char* body;
        std::optional<QString> text;
    } cases[] = {
        {R"({"content":[{"type":"thinking","thinking":"hmm"},{"type":"text","text":"A"},{"type":"text","text":"B"}]})",
         QStringLiteral("A\nB")},
        {R"({"content":[{"type":"tool_use","text":"no"},{"text":"untyped"},{"type":"text","text":" C "}]})",
         QStringLiteral("C")},
        {R"({"content":[{"type":"thinking","thinking":"only"}]})", std::nullopt},
        {R"({"content":[{"type":"text","text":"  "},{"type":"text","text":"\n"}]})", std::nullopt},
        {R"({"content":[]})", std::nullopt},
        {R"({"content":"A"})", std::nullopt},
        {"[]", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(AnthropicAdapter::parseResponse(c.body), c.text) << c.body;
}

TEST(AnthropicAdapter, FailedStatusesFollowTheSharedTable)
{
    AdapterFixture f;
    expectStatusTable(f, AnthropicAdapter("k", "m", GenerationProfile::lowLatency), "anthropic");
    // The forwarding client takes the custom host to the same local server, so no real address is
    // contacted.
    expectStatusTable(f, CustomAnthropicAdapter("https://claude.example.com", "k", "m"), "customAnthropic");
}
