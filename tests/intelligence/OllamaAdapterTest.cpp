/*
 * Covers the Ollama adapter, which chats with a local server, and the service that lists that
 * server's models and reports whether it is there. A connection test joins two requests: it reads
 * the model list first and sends a small chat only if the model is in it. Replies are therefore
 * queued in the order the requests go out, with the list before the chat. The remaining tests
 * cover the context size and the parsing and sorting of the model list.
 */
#include "AdapterFixture.h"
#include "intelligence/OllamaAdapter.h"
#include "intelligence/OllamaService.h"

using namespace quilo;
using namespace quilo::test;

namespace {

// Wraps a JSON array of models in the object that /api/tags returns. The argument must already be
// valid JSON, because it is inserted as it stands.
ScriptedReply tags(const QByteArray& models) { return ScriptedReply::json(200, R"({"models":)" + models + "}"); }

}  // namespace

TEST(OllamaAdapter, ContextSizeStepsWithTheTextLength)
{
    // The rows fit a third of the characters, rounded down, plus 2048, rounded up to a multiple of
    // 4096 and held between 8192 and 32768. For 18434 characters that is 6144 + 2048 = 8192, which
    // just fits; one more gives 8193 and so 12288. The pairs of neighbouring lengths guard these
    // edges.
    const struct {
        qsizetype characters;
        int size;
    } cases[] = {{0, 8192},      {6146, 8192},   {6147, 8192},   {18434, 8192},  {18435, 12288}, {30723, 16384},
                 {43011, 20480}, {55299, 24576}, {67587, 28672}, {79874, 28672}, {79875, 32768}, {200000, 32768}};
    for (const auto& c : cases) {
        // The length is split over both arguments, so the size must come from their sum: 18435
        // becomes 9217 and 9218, and neither alone would go past 8192.
        const QString half(c.characters / 2, QLatin1Char('a'));
        const QString rest(c.characters - c.characters / 2, QLatin1Char('b'));
        EXPECT_EQ(OllamaAdapter::contextSize(half, rest), c.size) << c.characters;
    }
    // A family emoji is seven code points but one character.
    const QString family =
        QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
    EXPECT_EQ(LLM::characterCount(family + QStringLiteral("ab")), 3);
    // This is the 18435 row again with emoji. Counting code units instead of characters would make
    // the text several times longer and give a larger context.
    EXPECT_EQ(OllamaAdapter::contextSize(family.repeated(18435), QString()), 12288);
}

TEST(OllamaAdapter, SendsTheChatRequestToTheLocalServer)
{
    AdapterFixture f;
    for (GenerationProfile profile : {GenerationProfile::quality, GenerationProfile::lowLatency}) {
        OllamaAdapter adapter("llama3.1", profile);
        f.server.enqueue(ScriptedReply::json(
            200, R"({"model":"llama3.1","message":{"role":"assistant","content":"  word\n"},"done":true})"));
        const LLMResult result = f.generate(adapter, QStringLiteral("sys"), QStringLiteral("usr"));
        ASSERT_TRUE(result.has_value());
        // Surrounding blanks and the newline are trimmed from the model's answer.
        EXPECT_EQ(*result, QStringLiteral("word"));
        EXPECT_EQ(f.sentUrl().toString(), QStringLiteral("http://localhost:11434/api/chat"));
        // Generation gets the longest wait. The connection test below allows 5 seconds for the
        // list and 120 for its chat.
        EXPECT_EQ(f.client.lastRequest().timeout, std::chrono::seconds(300));
        const RecordedRequest seen = f.server.lastRequest();
        EXPECT_EQ(seen.method, "POST");
        EXPECT_FALSE(seen.hasHeader("Authorization"));
        EXPECT_TRUE(seen.body.contains("\"temperature\":0")) << seen.body.constData();
        QJsonObject expected{
            {"model", "llama3.1"},
            {"messages",
             QJsonArray{QJsonObject{{"role", "system"}, {"content", "sys"}},
                        QJsonObject{{"role", "user"}, {"content", "usr"}}}},
            {"stream", false},
            {"options", QJsonObject{{"temperature", 0}, {"num_ctx", 8192}}},
        };
        // The quality profile leaves "think" out altogether and does not send true, so the model's
        // own default applies.
        if (profile == GenerationProfile::lowLatency) expected.insert("think", false);
        EXPECT_EQ(seen.json(), expected);
    }
    OllamaAdapter adapter("llama3.1", GenerationProfile::lowLatency);
    // Blank, wrongly typed, missing and unparsable content all give empty(), because with status
    // 200 there is no failure to report, only no answer.
    for (const char* body :
         {R"({"message":{"content":"   "}})", R"({"message":{"content":5}})", R"({"done":true})", "garbage"}) {
        f.server.enqueue(ScriptedReply::json(200, body));
        EXPECT_EQ(f.generate(adapter).error(), LLMGenerationError::empty()) << body;
    }
    f.server.enqueue(ScriptedReply::json(404, R"({"error":"model 'llama3.1' not found"})"));
    // The 404 decides this, as in the shared status mapping; the vendor's text is not passed on.
    EXPECT_EQ(f.generate(adapter).error(), LLMGenerationError::modelUnavailable());
}

TEST(OllamaAdapter, ConnectionTestListsModelsFirst)
{
    AdapterFixture f;
    OllamaAdapter adapter("mistral", GenerationProfile::lowLatency);

    // Listed only with its tag: the chat request still names the model as stored.
    f.server.enqueue(tags(R"([{"name":"mistral:latest"}])"));
    // The chat reply has an empty body and the test still passes, so only its status matters.
    f.server.enqueue(ScriptedReply::json(200, ""));
    EXPECT_EQ(f.testConnection(adapter), ConnectionTest::ok());
    const auto requests = f.server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/api/tags");
    EXPECT_EQ(f.client.requests()[0].timeout, std::chrono::seconds(5));
    // The probe uses the normal chat format, including the smallest context and the profile's
    // "think" setting, so a model that rejects any of these shows up here and not at first use.
    EXPECT_EQ(requests[1].json(),
              (QJsonObject{
                  {"model", "mistral"},
                  {"messages",
                   QJsonArray{QJsonObject{{"role", "system"}, {"content", "Reply with OK."}},
                              QJsonObject{{"role", "user"}, {"content", "Hi"}}}},
                  {"stream", false},
                  {"options", QJsonObject{{"temperature", 0}, {"num_ctx", 8192}}},
                  {"think", false},
              }));
    EXPECT_EQ(f.client.lastRequest().timeout, std::chrono::seconds(120));

    // Clearing the log lets the count below cover just the next two connection tests, which should
    // send one list request each.
    f.server.clearRequests();
    f.server.enqueue(tags("[]"));
    EXPECT_EQ(f.testConnection(adapter), ConnectionTest::modelUnavailable());
    f.server.enqueue(tags(R"([{"name":"mistral:7b"}])"));
    // A name stored without a tag matches itself or its ":latest" form, but no other tag, so
    // "mistral:7b" does not satisfy "mistral".
    EXPECT_EQ(f.testConnection(adapter), ConnectionTest::modelUnavailable());
    EXPECT_EQ(f.server.requests().size(), 2) << "no chat request without the model";

    f.server.enqueue(ScriptedReply::json(500, "{}"));
    // Any trouble with the list is reported this way: here the server does answer, but with a 500.
    EXPECT_EQ(f.testConnection(adapter), ConnectionTest::network(QStringLiteral("Ollama is not running")));
    f.server.enqueue(tags(R"([{"name":"mistral"}])"));
    f.server.enqueue(ScriptedReply::json(429, ""));
    // Once the model is found, the chat's own status goes through the usual mapping, so 429 gives
    // rateLimited.
    EXPECT_EQ(f.testConnection(adapter), ConnectionTest::rateLimited());
}

TEST(OllamaService, ParameterSizes)
{
    // The unit is required, in either case, and M is scaled to billions: 270M is 0.27. Outer
    // blanks are allowed, but inner ones, a decimal comma or trailing text such as "-Q4" give
    // nullopt.
    const struct {
        const char* text;
        std::optional<double> billions;
    } cases[] = {
        {"8B", 8.0},          {"1.5b", 1.5},      {" 270M ", 0.27},    {"12.5M", 0.0125}, {"7B-Q4", std::nullopt},
        {"B", std::nullopt},  {"", std::nullopt}, {"8", std::nullopt}, {"70.6B", 70.6},   {"1,5B", std::nullopt},
        {"8 B", std::nullopt}};
    for (const auto& c : cases) {
        const auto value = OllamaModel::parameterBillionsFrom(QString::fromLatin1(c.text));
        // Fatal, so that when a value is present the expected one is known to be present too
        // before both are dereferenced.
        ASSERT_EQ(value.has_value(), c.billions.has_value()) << c.text;
        if (value) {
            EXPECT_DOUBLE_EQ(*value, *c.billions) << c.text;
        }
    }
}

TEST(OllamaService, ListsModelsLargestFirst)
{
    // Entries without a usable name are dropped and the rest are kept. "8.0B" and "8B" are equal
    // sizes, so the name decides, in descending order, which puts 8b-b before 8b-a although its
    // file is far smaller. A model of unknown parameter size goes last.
    const auto models = OllamaService::parseModels(R"({"models":[
        {"name":"llama3:8b-a","details":{"parameter_size":"8.0B"},"size":4661224676},
        {"name":"tiny","size":"12"},
        {"name":"","details":{"parameter_size":"99B"}},
        {"details":{"parameter_size":"99B"}},
        {"name":"llama3:8b-b","details":{"parameter_size":"8B"},"size":12.9},
        {"name":"big","details":{"parameter_size":"70B"}},
        {"name":"small","details":{"parameter_size":"270M","family":"gemma"}}
    ]})");
    ASSERT_TRUE(models.has_value());
    QStringList names;
    for (const OllamaModel& m : *models) names << m.name;
    EXPECT_EQ(names, (QStringList{"big", "llama3:8b-b", "llama3:8b-a", "small", "tiny"}));
    // The fraction of 12.9 is cut off, not rounded.
    EXPECT_EQ(models->at(1).sizeBytes, 12);
    EXPECT_EQ(models->at(2).sizeBytes, 4661224676LL);
    EXPECT_EQ(models->at(2).parameterSizeText, QStringLiteral("8.0B"));
    // The size of "tiny" was the string "12", and a string is not read as a number.
    EXPECT_FALSE(models->at(4).sizeBytes.has_value());
    EXPECT_FALSE(models->at(4).parameterSizeText.has_value());

    // Names compare by code points after normalisation: "e" + combining acute equals "é".
    const auto accented =
        OllamaService::parseModels(R"({"models":[{"name":"caf\u00e9"},{"name":"cafe\u0301"},{"name":"cafz"}]})");
    // Names sort in descending order and the composed letter has a higher code point than "z", so
    // both spellings come before "cafz". Without normalisation the second would compare by its
    // plain "e" and land after it.
    EXPECT_EQ(accented->at(0).name, QStringLiteral("caf\u00e9"));
    EXPECT_EQ(accented->at(1).name, QStringLiteral("cafe\u0301"));
    EXPECT_EQ(accented->at(2).name, QStringLiteral("cafz"));

    // Equal keys keep the server's order.
    const auto same = OllamaService::parseModels(R"({"models":[{"name":"x","size":1},{"name":"x","size":2}]})");
    // File size is not a sort key, and the sort has to be stable for this to hold.
    EXPECT_EQ(same->at(0).sizeBytes, 1);

    // A bare string among the entries rejects the whole list, unlike an object without a name,
    // which is just skipped. An empty array, checked last, is a valid list with no models.
    for (const char* body : {"{}", R"({"models":{}})", R"({"models":[{"name":"a"},"b"]})", "[]", "nonsense"})
        EXPECT_FALSE(OllamaService::parseModels(body).has_value()) << body;
    EXPECT_TRUE(OllamaService::parseModels(R"({"models":[]})")->isEmpty());
}

TEST(OllamaService, StatusProbesTheServer)
{
    LocalHttpServer server;
    ScopedHttpClient client;
    server.enqueue(tags(R"([{"name":"m","details":{"parameter_size":"7.6B"}}])"));
    const auto ready = test::runTask(OllamaService::status(server.baseUrl()));
    ASSERT_EQ(ready.kind, OllamaService::Status::Kind::ready);
    ASSERT_EQ(ready.models.size(), 1);
    // A model of 7.6 billion parameters must fall under the small-model threshold, so the
    // threshold cannot be lowered to that value or below.
    EXPECT_LT(*ready.models[0].parameterBillions, OllamaService::smallModelThresholdBillions);
    EXPECT_EQ(server.lastRequest().path, "/api/tags");

    server.enqueue(tags("[]"));
    // A running server without models is ready with an empty list, which is distinct from
    // notDetected.
    EXPECT_EQ(test::runTask(OllamaService::status(server.baseUrl())), OllamaService::Status::ready({}));
    server.enqueue(ScriptedReply::json(200, "{}"));
    // A success status is not enough: a body without a model list does not count as Ollama. The
    // reverse holds next, where a readable list under status 500 is refused as well.
    EXPECT_EQ(test::runTask(OllamaService::status(server.baseUrl())), OllamaService::Status::notDetected());
    server.enqueue(ScriptedReply::json(500, R"({"models":[]})"));
    EXPECT_EQ(test::runTask(OllamaService::status(server.baseUrl())), OllamaService::Status::notDetected());
    // No reply is queued for this address: plain HTTP to a private network host is expected to
    // read as notDetected.
    EXPECT_EQ(test::runTask(OllamaService::status(QStringLiteral("http://192.168.1.4:11434"))),
              OllamaService::Status::notDetected());
    EXPECT_EQ(OllamaAdapter::defaultBaseURL(), QStringLiteral("http://localhost:11434"));
}
