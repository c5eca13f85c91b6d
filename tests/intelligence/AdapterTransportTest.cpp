/*
 * Checks behaviour that the HTTP families have to share: a cancelled call closes its connection,
 * and a credential holding a control character stops the call before a request leaves. families()
 * builds the adapters around one secret, and both tests loop over them with generate and
 * testConnection. In the cancelling test the server's handler triggers the cancel itself, through
 * a pointer that the loop moves to the current source before each call.
 */
#include "AdapterFixture.h"
#include "intelligence/AnthropicAdapter.h"
#include "intelligence/AzureOpenAIAdapter.h"
#include "intelligence/BedrockAdapter.h"
#include "intelligence/GeminiAdapter.h"
#include "intelligence/OllamaAdapter.h"
#include "intelligence/OpenAIAdapter.h"
#include "intelligence/ReasoningStrippingAdapter.h"

#include <QTimer>

using namespace quilo;
using namespace quilo::test;

namespace {

struct Family {
    const char* name;
    std::shared_ptr<const LLMAdapter> adapter;
};

// One adapter of every HTTP wire family, each holding `secret` where its
// vendor's credential goes.
QList<Family> families(const QString& secret)
{
    using P = GenerationProfile;
    // Bedrock takes the secret as its access key id, the part that is written into the
    // Authorization header; its signing key stays fixed.
    return {
        {"chat completions", std::make_shared<OpenAIAdapter>(secret, "gpt-4.1-2025-04-14")},
        {"anthropic", std::make_shared<AnthropicAdapter>(secret, "claude-sonnet-4-6", P::lowLatency)},
        {"gemini", std::make_shared<GeminiAdapter>(secret, "gemini-3.5-flash", P::lowLatency)},
        {"azure", std::make_shared<AzureOpenAIAdapter>("https://res.openai.azure.com", "2024-10-21", secret, "d")},
        {"bedrock", std::make_shared<BedrockAdapter>("us-east-1", secret, "wJalrXUtnFEMI", "anthropic.claude-3-haiku")},
    };
}

}  // namespace

TEST(AdapterTransport, CancellingAbortsTheExchangeOfEveryFamily)
{
    AdapterFixture f;
    // Points at a source that lives inside the loop body, so it must be set anew before each call
    // that the handler may cancel.
    CancellationSource* current = nullptr;
    // The vendor takes its time; the caller gives up as soon as the request is there.
    f.server.setHandler([&](const RecordedRequest& request) {
        // The model list is answered at once, so that for Ollama the cancel falls on a later
        // request and not on this lookup.
        if (request.path == "/api/tags") return ScriptedReply::json(200, R"({"models":[{"name":"llama3:latest"}]})");
        // The zero timer fires from the event loop once the handler has returned, so the cancel
        // comes after the held reply is handed over. The pointer is copied, so moving current
        // later does not redirect a timer already set.
        QTimer::singleShot(0, [source = current] { source->cancel(); });
        ScriptedReply held;
        held.silent = true;
        return held;
    });
    QList<Family> all = families(QStringLiteral("k"));
    all.append({"ollama", std::make_shared<OllamaAdapter>("llama3", GenerationProfile::lowLatency)});
    for (const Family& family : all) {
        // As the factory builds them: inside the reasoning stripper.
        const ReasoningStrippingAdapter adapter(family.adapter);
        CancellationSource rewrite;
        current = &rewrite;
        const LLMResult result =
            runTask(adapter.generate(QStringLiteral("s"), QStringLiteral("dictated"), rewrite.token()));
        EXPECT_EQ(result.error(), LLMGenerationError::network(QStringLiteral("cancelled"))) << family.name;
        // The cancelled error alone would not prove that the exchange was aborted; the server must
        // also see the connection go away.
        EXPECT_TRUE(waitUntil([&] { return f.server.openConnections() == 0; }))
            << family.name << ": the request is still open";

        // The first source is already cancelled, and using it again would stop the test before its
        // request was sent.
        CancellationSource test;
        current = &test;
        EXPECT_EQ(runTask(adapter.testConnection(test.token())), ConnectionTest::network(QStringLiteral("cancelled")))
            << family.name;
        EXPECT_TRUE(waitUntil([&] { return f.server.openConnections() == 0; }))
            << family.name << ": the test is still open";
    }
    f.server.closeStalled();

    // A token cancelled before the call sends nothing.
    f.server.clearRequests();
    CancellationSource early;
    early.cancel();
    const OpenAIAdapter adapter(QStringLiteral("k"), QStringLiteral("m"));
    EXPECT_EQ(runTask(adapter.generate(QStringLiteral("s"), QStringLiteral("u"), early.token())).error().kind,
              LLMGenerationError::Kind::network);
    // The recorded requests were cleared after the loop, so an entry here could only come from the
    // call with the early token.
    EXPECT_TRUE(f.server.requests().isEmpty());
}

TEST(AdapterTransport, ACredentialWithALineBreakIsRefusedBeforeAnythingIsSent)
{
    AdapterFixture f;
    // A request that slipped through would be answered with 200, so it would show as a wrong
    // result here and as an entry in the request list below.
    f.server.setHandler([](const auto&) { return ScriptedReply::json(200, "{}"); });
    // A key pasted with its line end, or with a header of someone else's behind it.
    for (const QString& secret : {QStringLiteral("sk-abc\r\nX-Injected: 1"), QStringLiteral("sk-abc\ndef"),
                                  QStringLiteral("sk-abc\tdef"), QStringLiteral("sk-abc\x7f")}) {
        // The four secrets cover CR LF, a lone LF, a tab and DEL (0x7f), so the rule is about
        // control characters in general and not just line ends.
        for (const Family& family : families(secret)) {
            const auto label = family.name + std::string(" ") + secret.toStdString();
            EXPECT_EQ(runTask(family.adapter->generate(QStringLiteral("s"), QStringLiteral("u"))).error(),
                      LLMGenerationError::network(LLM::kControlCharacterInCredentials))
                << label;
            EXPECT_EQ(runTask(family.adapter->testConnection()),
                      ConnectionTest::network(LLM::kControlCharacterInCredentials))
                << label;
        }
    }
    EXPECT_TRUE(f.server.requests().isEmpty());

    // Any other character of a key goes through as it is.
    const OpenAIAdapter fine(QStringLiteral("sk-\u00e9-ok"), QStringLiteral("m"));
    EXPECT_EQ(runTask(fine.testConnection()), ConnectionTest::ok());
    // The header is compared as bytes: the é must arrive as its two UTF-8 bytes, C3 A9, not as one
    // Latin-1 byte.
    EXPECT_EQ(f.server.lastRequest().header("Authorization"), QStringLiteral("Bearer sk-\u00e9-ok").toUtf8());
}
