/*
 * Checks how GeminiAdapter builds its HTTP request and reads the reply. The fixture runs the
 * adapter against a local server that replays queued replies, so a reply must be enqueued before
 * the call that consumes it. The request is inspected afterwards: the client side shows the URL
 * the adapter asked for, the server side what arrived. Reply parsing is also tested directly
 * through the static parser, without HTTP.
 */
#include "AdapterFixture.h"
#include "intelligence/GeminiAdapter.h"

using namespace quilo;
using namespace quilo::test;

TEST(GeminiAdapter, SendsTheContentRequestWithTheKeyInAHeaderOnly)
{
    AdapterFixture f;
    // Both profiles run the same checks, because they differ in the thinkingConfig entry alone.
    for (GenerationProfile profile : {GenerationProfile::quality, GenerationProfile::lowLatency}) {
        GeminiAdapter adapter("gk", "gemini-3.5-flash", profile);
        // The answer is split over two text parts, so "Hi there" comes out only if they are joined
        // with nothing added between them.
        f.server.enqueue(
            ScriptedReply::json(200, R"({"candidates":[{"content":{"parts":[{"text":"Hi "},{"text":"there"}]}}]})"));
        const LLMResult result = f.generate(adapter, QStringLiteral("sys"), QStringLiteral("usr"));
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, QStringLiteral("Hi there"));
        EXPECT_EQ(f.sentUrl().host(), QStringLiteral("generativelanguage.googleapis.com"));
        const RecordedRequest seen = f.server.lastRequest();
        EXPECT_EQ(seen.path, "/v1beta/models/gemini-3.5-flash:generateContent");
        // An empty query shows that the key travels in the header and not in the URL.
        EXPECT_TRUE(seen.query.isEmpty());
        EXPECT_EQ(seen.header("x-goog-api-key"), "gk");
        // This text match accepts any number starting with 0; the whole-body comparison below pins
        // the value to exactly 0.
        EXPECT_TRUE(seen.body.contains("\"temperature\":0")) << seen.body.constData();
        QJsonObject config{{"temperature", 0}};
        if (profile == GenerationProfile::lowLatency)
            config.insert("thinkingConfig", QJsonObject{{"thinkingLevel", "minimal"}});
        EXPECT_EQ(seen.json(),
                  (QJsonObject{
                      {"systemInstruction", QJsonObject{{"parts", QJsonArray{QJsonObject{{"text", "sys"}}}}}},
                      {"contents",
                       QJsonArray{QJsonObject{{"role", "user"}, {"parts", QJsonArray{QJsonObject{{"text", "usr"}}}}}}},
                      {"generationConfig", config},
                  }));

        // The connection test accepts an empty object with status 200, a body that would count as
        // no answer for a generation. Its request carries just the text "Hi", with no role, system
        // instruction or generation config.
        f.server.enqueue(ScriptedReply::json(200, "{}"));
        EXPECT_EQ(f.testConnection(adapter), ConnectionTest::ok());
        EXPECT_EQ(f.server.lastRequest().path, "/v1beta/models/gemini-3.5-flash:generateContent");
        EXPECT_EQ(
            f.server.lastRequest().json(),
            (QJsonObject{{"contents", QJsonArray{QJsonObject{{"parts", QJsonArray{QJsonObject{{"text", "Hi"}}}}}}}}));
        EXPECT_EQ(f.server.lastRequest().header("x-goog-api-key"), "gk");
    }
}

// A thinking model's reply carries its reasoning as parts marked "thought":
// only the answer reaches the user.
TEST(GeminiAdapter, ThoughtPartsAreLeftOutOfTheAnswer)
{
    AdapterFixture f;
    GeminiAdapter adapter("gk", "gemini-3.5-flash", GenerationProfile::lowLatency);
    // The first part is dropped because its "thought" is true. The second has a "thoughtSignature"
    // and must still be kept, so the flag decides and not the presence of some reasoning field.
    f.server.enqueue(
        ScriptedReply::json(200,
                            R"({"candidates":[{"content":{"role":"model","parts":[)"
                            R"({"text":"**Weighing the tone** The user wants it polite.","thought":true},)"
                            R"({"text":"Could you send the report by Friday?","thoughtSignature":"c2ln"}]}}]})"));
    const LLMResult result = f.generate(adapter, QStringLiteral("sys"), QStringLiteral("send the report friday"));
    ASSERT_TRUE(result.has_value()) << result.error().debugDescription().toStdString();
    EXPECT_EQ(*result, QStringLiteral("Could you send the report by Friday?"));

    // Reasoning alone is no answer.
    f.server.enqueue(ScriptedReply::json(
        200, R"({"candidates":[{"content":{"parts":[{"text":"Thinking it over.","thought":true}]}}]})"));
    const LLMResult thoughtOnly = f.generate(adapter, QStringLiteral("sys"), QStringLiteral("usr"));
    ASSERT_FALSE(thoughtOnly.has_value());
    EXPECT_EQ(thoughtOnly.error(), LLMGenerationError::empty());
}

TEST(GeminiAdapter, RepliesReadTheFirstCandidatesTextParts)
{
    // Row one yields "AB": the part without text is skipped and the second candidate's "Z" is
    // ignored. An explicit "thought": false counts as answer text, giving "Answer.x". A part that
    // is not an object rejects the whole reply, even with "A" before it, and blank text counts as
    // no answer.
    const struct {
        const char* body;
        std::optional<QString> text;
    } cases[] = {
        {R"({"candidates":[{"content":{"parts":[{"text":"A"},{"inlineData":{}},{"text":"B"}]}},{"content":{"parts":[{"text":"Z"}]}}]})",
         QStringLiteral("AB")},
        {R"({"candidates":[{"content":{"parts":[{"text":"thinking","thought":true},{"text":"Answer."},{"text":"x","thought":false}]}}]})",
         QStringLiteral("Answer.x")},
        {R"({"candidates":[{"content":{"parts":[{"text":"only thinking","thought":true}]}}]})", std::nullopt},
        {R"({"candidates":[]})", std::nullopt},
        {R"({"candidates":[{"content":{"parts":[{"text":"A"},"B"]}}]})", std::nullopt},
        {R"({"candidates":[{"content":{"parts":[{"text":"  "}]}}]})", std::nullopt},
        {R"({"candidates":[{"finishReason":"SAFETY"}]})", std::nullopt},
        {R"({"promptFeedback":{}})", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(GeminiAdapter::parseResponse(c.body), c.text) << c.body;
}

TEST(GeminiAdapter, FailedStatusesFollowTheSharedTable)
{
    AdapterFixture f;
    expectStatusTable(f, GeminiAdapter("k", "gemini-3.5-flash", GenerationProfile::lowLatency), "gemini");
}
