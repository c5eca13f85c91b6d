/*
 * Runs the chat-completions adapters against scripted HTTP replies and checks both what they send
 * and how they read the answer. A table of vendor factories feeds one loop that calls generate and
 * then testConnection under both profiles, comparing URL, headers and the whole JSON body. Further
 * tests cover reply parsing, error statuses, the joining of a custom base URL and the refusal of
 * redirects. A reply has to be queued before the call that uses it, and the "last request" checks
 * refer to the call made just before them.
 */
#include "AdapterFixture.h"
#include "intelligence/AnthropicAdapter.h"
#include "intelligence/AzureOpenAIAdapter.h"
#include "intelligence/OpenAIAdapter.h"

using namespace quilo;
using namespace quilo::test;

namespace {

// The content is padded with spaces and an escaped newline on purpose: the expected "Polished."
// only matches if the adapter trims the text.
const QByteArray kReply = R"({"choices":[{"message":{"role":"assistant","content":"  Polished.\n"}}]})";

struct VendorCase {
    const char* name;
    // Builds a fresh adapter for the given profile. Adapters whose constructor takes no profile
    // ignore the argument, so they must send the same body in both rounds.
    std::function<std::shared_ptr<ChatCompletionsAdapter>(GenerationProfile)> make;
    const char* host;
    const char* path;
    // Top-level body fields expected only under lowLatency. An empty object means that the body
    // does not change with the profile.
    QJsonObject lowLatencyExtras;
};

// Every factory uses the key "k1", because the Authorization checks compare with "Bearer k1" for
// all vendors alike. A new vendor needs the same key, its own host and path, and any fields it
// adds for low latency.
QList<VendorCase> vendors()
{
    using P = GenerationProfile;
    return {
        {"openAI",
         [](P) { return std::make_shared<OpenAIAdapter>("k1", "gpt-4.1-2025-04-14"); },
         "api.openai.com",
         "/v1/chat/completions",
         {}},
        {"xai", [](P p) { return std::make_shared<XAIAdapter>("k1", "grok-4.3", p); }, "api.x.ai",
         "/v1/chat/completions", QJsonObject{{"reasoning_effort", "none"}}},
        {"groq",
         [](P) { return std::make_shared<GroqAdapter>("k1", "m"); },
         "api.groq.com",
         "/openai/v1/chat/completions",
         {}},
        {"deepseek", [](P p) { return std::make_shared<DeepSeekAdapter>("k1", "m", p); }, "api.deepseek.com",
         "/v1/chat/completions", QJsonObject{{"thinking", QJsonObject{{"type", "disabled"}}}}},
        {"mistral",
         [](P) { return std::make_shared<MistralAdapter>("k1", "m"); },
         "api.mistral.ai",
         "/v1/chat/completions",
         {}},
        {"openRouter", [](P p) { return std::make_shared<OpenRouterAdapter>("k1", "m", p); }, "openrouter.ai",
         "/api/v1/chat/completions", QJsonObject{{"reasoning", QJsonObject{{"effort", "low"}, {"exclude", true}}}}},
        {"fireworks",
         [](P) { return std::make_shared<FireworksAdapter>("k1", "m"); },
         "api.fireworks.ai",
         "/inference/v1/chat/completions",
         {}},
        {"together",
         [](P) { return std::make_shared<TogetherAdapter>("k1", "m"); },
         "api.together.xyz",
         "/v1/chat/completions",
         {}},
    };
}

}  // namespace

TEST(OpenAIAdapter, EveryVendorSendsTheChatCompletionsRequest)
{
    // One fixture serves the whole loop, so the client's request list keeps growing; the check
    // after the loop depends on its first entry.
    AdapterFixture f;
    for (const VendorCase& v : vendors()) {
        for (GenerationProfile profile : {GenerationProfile::quality, GenerationProfile::lowLatency}) {
            const auto adapter = v.make(profile);
            f.server.enqueue(ScriptedReply::json(200, kReply));
            const LLMResult result = f.generate(*adapter, QStringLiteral("Be brief."), QStringLiteral("hello there"));
            // This has to be an ASSERT, since the next line dereferences the result.
            ASSERT_TRUE(result.has_value()) << v.name;
            EXPECT_EQ(*result, QStringLiteral("Polished.")) << v.name;

            // Scheme and host are read from the URL as the adapter sent it, while method, path,
            // headers and body come from the request the scripted server recorded.
            EXPECT_EQ(f.sentUrl().scheme(), QStringLiteral("https")) << v.name;
            EXPECT_EQ(f.sentUrl().host(), QString::fromLatin1(v.host)) << v.name;
            const RecordedRequest seen = f.server.lastRequest();
            EXPECT_EQ(seen.method, "POST");
            EXPECT_EQ(seen.path, v.path) << v.name;
            EXPECT_EQ(seen.header("Authorization"), "Bearer k1");
            EXPECT_EQ(seen.header("Content-Type"), "application/json");
            // The raw bytes are searched because a comparison of parsed numbers need not tell 0
            // from 0.0. The two forms allow for the field standing in the middle of the object or
            // at its end.
            EXPECT_TRUE(seen.body.contains("\"temperature\":0,") || seen.body.contains("\"temperature\":0}"))
                << seen.body.constData();

            // The whole object is compared, so an unexpected extra field fails as surely as a
            // missing one. Key order does not matter to QJsonObject.
            QJsonObject expected{
                {"model", adapter->modelID()},
                {"messages",
                 QJsonArray{QJsonObject{{"role", "system"}, {"content", "Be brief."}},
                            QJsonObject{{"role", "user"}, {"content", "hello there"}}}},
                {"temperature", 0},
            };
            // With xai, for example, the quality body has just these three fields and the
            // lowLatency body also has "reasoning_effort":"none".
            if (profile == GenerationProfile::lowLatency)
                for (auto it = v.lowLatencyExtras.begin(); it != v.lowLatencyExtras.end(); ++it)
                    expected.insert(it.key(), it.value());
            EXPECT_EQ(seen.json(), expected) << v.name << " " << int(profile);

            // A 200 with an empty body still counts as a working connection: the test is judged
            // without needing a completion in the reply.
            f.server.enqueue(ScriptedReply::json(200, ""));
            EXPECT_EQ(f.testConnection(*adapter), ConnectionTest::ok()) << v.name;
            const RecordedRequest test = f.server.lastRequest();
            EXPECT_EQ(test.path, v.path);
            EXPECT_EQ(test.header("Authorization"), "Bearer k1");
            // The connection test sends one short user message, with no system message,
            // temperature or low-latency fields, whatever the profile.
            EXPECT_EQ(test.json(),
                      (QJsonObject{{"model", adapter->modelID()},
                                   {"messages", QJsonArray{QJsonObject{{"role", "user"}, {"content", "Hi"}}}}}))
                << v.name;
            // The connection test has a shorter limit than a generation, 20 seconds against the 60
            // checked after the loop.
            EXPECT_EQ(f.client.lastRequest().timeout, std::chrono::seconds(20));
        }
    }
    // The first request is the first vendor's generate call. The last one would be a connection
    // test, with the other timeout.
    EXPECT_EQ(f.client.requests().first().timeout, std::chrono::seconds(60));
}

// Calls the parser directly for each shape of body, then goes through generate to show that a body
// without usable text becomes the empty error.
TEST(OpenAIAdapter, RepliesAreReadFromTheFirstChoice)
{
    const struct {
        const char* body;
        // nullopt stands for "no answer", which covers blank text as well as missing, null or
        // wrongly typed fields.
        std::optional<QString> text;
    } cases[] = {
        {R"({"choices":[{"message":{"content":"A"}},{"message":{"content":"B"}}]})", QStringLiteral("A")},
        {R"({"choices":[{"message":{"content":[{"type":"text","text":"A"},{"type":"image"},{"text":"B "}]}}]})",
         QStringLiteral("AB")},
        {R"({"choices":[{"message":{"content":[{"text":"A"},"B"]}}]})", std::nullopt},
        {R"({"choices":[{"message":{"content":" \n\t "}}]})", std::nullopt},
        {R"({"choices":[{"message":{"content":""}}]})", std::nullopt},
        {R"({"choices":[{"message":{"content":null}}]})", std::nullopt},
        {R"({"choices":[{"message":{}}]})", std::nullopt},
        {R"({"choices":[]})", std::nullopt},
        {R"({"choices":["x"]})", std::nullopt},
        {R"({"id":"x"})", std::nullopt},
        {"not json", std::nullopt},
    };
    // Content given as a list is joined without a separator and then trimmed: "A", an image part
    // without text and "B " give "AB". A list element that is not an object, such as the bare "B",
    // rejects the whole reply instead of being skipped.
    for (const auto& c : cases) EXPECT_EQ(OpenAIAdapter::parseResponse(c.body), c.text) << c.body;

    AdapterFixture f;
    OpenAIAdapter adapter("k", "m");
    f.server.enqueue(ScriptedReply::json(200, R"({"choices":[]})"));
    EXPECT_EQ(f.generate(adapter).error(), LLMGenerationError::empty());
    // Even a body that is not JSON is reported as empty and not as a network error, because the
    // status was 200.
    f.server.enqueue(ScriptedReply::json(200, "<html/>"));
    EXPECT_EQ(f.generate(adapter).error(), LLMGenerationError::empty());
}

TEST(OpenAIAdapter, FailedStatusesFollowTheSharedTable)
{
    AdapterFixture f;
    expectStatusTable(f, OpenAIAdapter("k", "m"), "openAI");
}

TEST(OpenAIAdapter, CustomEndpointJoinsItsBaseAndRefusesPlainHttpElsewhere)
{
    LocalHttpServer server;
    ScopedHttpClient client;
    server.enqueue(ScriptedReply::json(200, kReply));
    // Surrounding white space and all trailing slashes are dropped before the endpoint is
    // appended, so "  …/proxy/v1///\n" is requested as /proxy/v1/chat/completions.
    CustomOpenAIAdapter adapter(
        QStringLiteral("  ") + server.url(QStringLiteral("/proxy/v1///")) + QStringLiteral("\n"), "k", "local-model");
    ASSERT_TRUE(test::runTask(adapter.generate("s", "u")).has_value());
    EXPECT_EQ(server.lastRequest().path, "/proxy/v1/chat/completions");
    EXPECT_EQ(server.lastRequest().json().value("model").toString(), QStringLiteral("local-model"));

    // Plain http is refused for a private network address just as for a public name. Another
    // scheme and text that is no URL end in the same message, for generate and testConnection
    // alike.
    for (const char* base : {"http://10.0.0.5:8080/v1", "http://api.example.com/v1", "ftp://x.example", "not a url"}) {
        CustomOpenAIAdapter bad(QString::fromLatin1(base), "k", "m");
        EXPECT_EQ(test::runTask(bad.generate("s", "u")).error(),
                  LLMGenerationError::network(QStringLiteral("Invalid base URL")))
            << base;
        EXPECT_EQ(test::runTask(bad.testConnection()), ConnectionTest::network(QStringLiteral("Invalid base URL")))
            << base;
    }
    // The one request is the successful generate above.
    EXPECT_EQ(server.requests().size(), 1) << "nothing was sent for the refused bases";
}

TEST(OpenAIAdapter, ARedirectToAnotherHostIsAnError)
{
    // A custom endpoint on this machine may not pass the user's text on to any other host.
    LocalHttpServer origin, elsewhere;
    ScopedHttpClient client;
    // The second server would give a perfectly good answer, so an adapter that followed the
    // redirect would succeed and fail the checks below instead of timing out.
    elsewhere.setHandler([](const auto&) { return ScriptedReply::json(200, kReply); });
    const struct {
        const char* family;
        std::shared_ptr<LLMAdapter> adapter;
        // The header in which this family sends its key.
        QByteArray header;
    } cases[] = {
        {"chat completions", std::make_shared<CustomOpenAIAdapter>(origin.url(QStringLiteral("/v1")), "sk-secret", "m"),
         "Authorization"},
        {"anthropic", std::make_shared<CustomAnthropicAdapter>(origin.baseUrl(), "sk-secret", "m"), "x-api-key"},
        {"azure", std::make_shared<AzureOpenAIAdapter>(origin.baseUrl(), "v", "sk-secret", "d"), "api-key"},
    };
    // The message names only the base address of the redirect target, without the /landing path.
    const QString refused =
        QStringLiteral("The server redirected the request to another address (%1); it was not sent there.")
            .arg(elsewhere.baseUrl());
    for (const auto& c : cases) {
        // 307 and 308 tell a client to repeat the same method and body, so following either would
        // hand the user's text to the new host.
        origin.enqueue(ScriptedReply::redirect(307, elsewhere.url(QStringLiteral("/landing")).toUtf8()));
        EXPECT_EQ(test::runTask(c.adapter->generate("s", "dictated text")).error(),
                  LLMGenerationError::network(refused))
            << c.family;
        origin.enqueue(ScriptedReply::redirect(308, elsewhere.url(QStringLiteral("/landing")).toUtf8()));
        EXPECT_EQ(test::runTask(c.adapter->testConnection()), ConnectionTest::network(refused)) << c.family;
        // Shows that the key did reach the configured server, so the refusal came after a real
        // request and not before one.
        EXPECT_TRUE(origin.lastRequest().header(c.header).contains("sk-secret")) << c.family;
    }
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

TEST(OpenAIAdapter, VendorDescriptions)
{
    // The fields are looked up by position, so reordering a description breaks these checks. For
    // the custom endpoint the base URL comes first, then the secret key, then a field without a
    // placeholder.
    EXPECT_TRUE(OpenAIAdapter::description().isRecommended);
    EXPECT_FALSE(GroqAdapter::description().isRecommended);
    EXPECT_EQ(FireworksAdapter::description().fields.at(1).placeholder,
              QStringLiteral("accounts/fireworks/models/\u2026"));
    EXPECT_EQ(CustomOpenAIAdapter::description().fields.at(0).id, QStringLiteral("baseURL"));
    EXPECT_TRUE(CustomOpenAIAdapter::description().fields.at(1).isSecret);
    EXPECT_FALSE(CustomOpenAIAdapter::description().fields.at(2).placeholder.has_value());
}
