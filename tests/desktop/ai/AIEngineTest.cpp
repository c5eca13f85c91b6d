/*
 * Exercises AIEngine from the outside: settings go in, and the checks read the published state,
 * the result of a call, or the request that reached a local HTTP server. All but the last test
 * build an EngineFixture, change its settings and call settle() before looking at the engine,
 * because a settings change only starts a rebuild. Replies are queued on the server before the
 * call that consumes them. The last test wires up its own stores so that it can hold back one
 * secret read and force two rebuilds to finish out of order.
 */
#include "desktop/text/Strings.h"
#include "platform/ondevice/FakeOnDeviceLanguageModel.h"
#include "support/AIFixture.h"
#include "support/ForwardingHttpClient.h"
#include "support/LocalHttpServer.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTimer>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

using namespace quilo;
using namespace quilo::test;
using V = LLMVendor;
using G = LLMGenerationError;

namespace {

// Compared character for character with the end of the engine's instructions, so a change of
// wording there has to be made here too.
const QString kRules = QStringLiteral(
    "Rules:\n- Reply with the rewritten text only. No preamble, no commentary, no quotes, no code fences.\n"
    "- Keep the original language. Never translate.\n"
    "- Preserve the speaker's meaning and intent. Do not add facts or invent details.\n"
    "- If the text needs no changes, return it unchanged.");

// The engine is built from *settings, so it is declared after it: members are destroyed in reverse
// order and the engine goes first.
struct EngineFixture : AISettingsFixture {
    std::unique_ptr<AISettings> settings = makeSettings();
    std::unique_ptr<AIEngine> engine;

    EngineFixture()
    {
        engine = std::make_unique<AIEngine>(*settings);
        // Runs a full rebuild before the test body starts, so later checks and signal counts don't
        // pick up one left over from construction.
        settle();
    }
    // Lets the rebuild that every settings change starts finish.
    void settle() { runTask(engine->reconfigure()); }

    // Checks the three published values together. The label tells which step of a test failed,
    // since the reported line is always one in this helper.
    void state(bool configured, const QString& name, bool offDevice, const char* label) const
    {
        EXPECT_EQ(engine->isConfigured(), configured) << label;
        EXPECT_EQ(engine->activeEngineName(), name) << label;
        EXPECT_EQ(engine->sendsTextOffDevice(), offDevice) << label;
    }

    // Callers use the engine straight after this, with no settle() of their own.
    void useCustomEndpoint(const LocalHttpServer& server)
    {
        useLocalOpenAIEndpoint(*settings, *engine, server.url(QStringLiteral("/v1")));
    }
};

// Reads message 0, where the instruction travels; the user's text is message 1. A missing field
// gives an empty string in Qt's JSON classes, so a malformed body shows up as a failed comparison,
// not a crash.
QString systemMessage(const RecordedRequest& request)
{
    return request.json().value("messages").toArray().at(0).toObject().value("content").toString();
}

}  // namespace

TEST(AIEngine, PublishesWhichEngineIsConfigured)
{
    // Must exist before the fixture, because the "vendor=none" line is logged while the fixture is
    // being set up.
    LogCapture logs;
    EngineFixture f;
    f.state(false, QString(), false, "nothing chosen");
    EXPECT_TRUE(logs.messages(LogCategory::ai).contains(QStringLiteral("AIEngine: configured=false vendor=none")));

    f.settings->setOllamaModel(QStringLiteral("llama3"));
    f.settings->setVendor(V::ollama);
    f.settle();
    f.state(true, QStringLiteral("Ollama"), false, "ollama");

    // Leaving a working engine for a vendor without a key must clear the published name, not keep
    // showing "Ollama".
    f.settings->setVendor(V::openAI);
    f.settle();
    f.state(false, QString(), false, "openAI without a key");
    f.setField(*f.settings, V::openAI, "apiKey", QStringLiteral("sk-1"));
    f.settle();
    f.state(true, QStringLiteral("OpenAI"), true, "openAI with a key");
    EXPECT_TRUE(logs.messages(LogCategory::ai).contains(QStringLiteral("AIEngine: configured=true vendor=openAI")));

    f.settings->setVendor(V::appleIntelligence);
    f.settle();
    f.state(false, QString(), false, "no on-device model here");
    f.settings->setVendor(std::nullopt);
    f.settle();
    f.state(false, QString(), false, "none again");
    // The key was stored above while logging was captured, so this scans the whole run for a leak
    // of its value.
    for (const QString& line : logs.messages(LogCategory::ai)) EXPECT_FALSE(line.contains(QStringLiteral("sk-1")));
}

TEST(AIEngine, ObserversHearOnlyRealChanges)
{
    EngineFixture f;
    // The spies attach after the fixture has settled, so only the changes below are counted.
    // Choosing groq without a key leaves "not configured" and an empty name, which is no change;
    // the key flips both, one signal each; storing the same key again adds none. Hence a count of
    // 1.
    QSignalSpy configured(f.engine.get(), &AIEngine::isConfiguredChanged);
    QSignalSpy name(f.engine.get(), &AIEngine::activeEngineNameChanged);
    f.settings->setVendor(V::groq);
    f.settle();
    f.setField(*f.settings, V::groq, "apiKey", QStringLiteral("gk"));
    f.settle();
    f.setField(*f.settings, V::groq, "apiKey", QStringLiteral("gk"));
    f.settle();
    EXPECT_EQ(configured.count(), 1);
    EXPECT_EQ(name.count(), 1);
    EXPECT_TRUE(f.engine->isConfigured());
}

TEST(AIEngine, SendsTheExactInstructions)
{
    // The instruction is inserted untrimmed: one space after the colon plus the two leading ones
    // make three.
    EXPECT_EQ(AIEngine::polishInstruction(QStringLiteral("  Fix typos.")),
              QStringLiteral("You rewrite dictated text. Follow this instruction:   Fix typos.\n\n") + kRules);
    // A correction prompt is the polish instruction with one closing sentence added after the
    // rules.
    EXPECT_EQ(AIEngine::correctionPrompt(QStringLiteral("Make it formal")),
              QStringLiteral("You rewrite dictated text. Follow this instruction: Make it formal\n\n") + kRules
                  + QStringLiteral("\n\nYou MUST return only corrected text and nothing else."));

    LocalHttpServer server;
    ScopedHttpClient client;
    EngineFixture f;
    f.useCustomEndpoint(server);
    ASSERT_TRUE(f.engine->isConfigured());
    // The reply carries a think block and a blank line before the answer; both must be gone from
    // the text that polish returns.
    server.enqueue(
        ScriptedReply::json(200, R"({"choices":[{"message":{"content":"<think>hm</think>\n\nHello, world."}}]})"));
    const auto polished = runTask(f.engine->polish(QStringLiteral("hello world"), QStringLiteral("  Fix typos.")));
    ASSERT_TRUE(polished.has_value());
    EXPECT_EQ(*polished, QStringLiteral("Hello, world."));
    const RecordedRequest seen = server.lastRequest();
    EXPECT_EQ(systemMessage(seen), AIEngine::polishInstruction(QStringLiteral("  Fix typos.")));
    EXPECT_EQ(seen.json().value("messages").toArray().at(1).toObject().value("content").toString(),
              QStringLiteral("hello world"));
    EXPECT_EQ(seen.header("Authorization"), "Bearer sk-local");

    server.enqueue(ScriptedReply::json(200, R"({"choices":[{"message":{"content":"Dear Sir"}}]})"));
    const QString correction = AIEngine::correctionPrompt(QStringLiteral("Make it formal"));
    // generate sends the prompt it is given as the system message unchanged, whereas polish wraps
    // its instruction with polishInstruction first.
    EXPECT_EQ(*runTask(f.engine->generate(correction, QStringLiteral("hey"))), QStringLiteral("Dear Sir"));
    EXPECT_EQ(systemMessage(server.lastRequest()), correction);
}

TEST(AIEngine, MapsEveryErrorToItsText)
{
    // The word "declined", in any case shown here, turns a provider or network error into a
    // refusal. A misconfigured error with the same word keeps its text, so the match must not be
    // applied to every kind.
    const struct {
        G error;
        AIEngineError mapped;
    } cases[] = {
        {G::network(QStringLiteral("The request timed out.")),
         AIEngineError::requestFailed(QStringLiteral("The request timed out."))},
        {G::providerError(QStringLiteral("Overloaded")), AIEngineError::requestFailed(QStringLiteral("Overloaded"))},
        {G::providerError(QStringLiteral("Request Declined by the content filter")), AIEngineError::refused()},
        {G::network(QStringLiteral("the proxy declined")), AIEngineError::refused()},
        {G::misconfigured(QStringLiteral("declined")), AIEngineError::requestFailed(QStringLiteral("declined"))},
        {G::misconfigured(QStringLiteral("Not here")), AIEngineError::requestFailed(QStringLiteral("Not here"))},
        {G::invalidCredentials(), AIEngineError::requestFailed(uiText("ai_invalid_credentials"))},
        {G::modelUnavailable(), AIEngineError::requestFailed(uiText("ai_model_unavailable"))},
        {G::rateLimited(), AIEngineError::requestFailed(uiText("ai_rate_limited"))},
        {G::empty(), AIEngineError::requestFailed(uiText("ai_empty_response"))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AIEngine::message(c.error), c.mapped) << c.error.debugDescription().toStdString();
    // The comparisons above look up their expected text by key, so a missing string could go
    // unnoticed there; this checks that the keys exist.
    for (const char* key : {"ai_invalid_credentials", "ai_model_unavailable", "ai_rate_limited", "ai_empty_response",
                            "ai_request_refused", "ai_not_configured", "ai_missing_configuration"})
        EXPECT_TRUE(hasUiText(QString::fromLatin1(key))) << key;
    EXPECT_EQ(AIEngineError::refused().description(), uiText("ai_request_refused"));
    EXPECT_EQ(AIEngineError::notConfigured().description(), uiText("ai_not_configured"));

    // Through a real exchange.
    LocalHttpServer server;
    ScopedHttpClient client;
    EngineFixture f;
    // No vendor is chosen yet, so the call fails before any reply needs to be queued.
    EXPECT_EQ(runTask(f.engine->polish(QStringLiteral("t"), QStringLiteral("p"))).error(),
              AIEngineError::notConfigured());
    f.useCustomEndpoint(server);
    server.enqueue(ScriptedReply::json(401, "{}"));
    EXPECT_EQ(runTask(f.engine->polish(QStringLiteral("t"), QStringLiteral("p"))).error(),
              AIEngineError::requestFailed(uiText("ai_invalid_credentials")));
    // The refusal is recognised from the vendor's message even though it arrives as a plain 400.
    server.enqueue(ScriptedReply::json(400, R"({"error":{"message":"Output blocked: the model Declined"}})"));
    EXPECT_EQ(runTask(f.engine->polish(QStringLiteral("t"), QStringLiteral("p"))).error(), AIEngineError::refused());
    // The think block is never closed, so everything after the tag counts as thoughts and the
    // answer is empty.
    server.enqueue(ScriptedReply::json(200, R"({"choices":[{"message":{"content":"<think>only thoughts"}}]})"));
    EXPECT_EQ(runTask(f.engine->polish(QStringLiteral("t"), QStringLiteral("p"))).error(),
              AIEngineError::requestFailed(uiText("ai_empty_response")));
}

TEST(AIEngine, ConnectionTestsUseTheStoredValuesOfAnyVendor)
{
    LocalHttpServer server;
    // The engine addresses the vendor's real host, which client.lastRequest() records, while the
    // request itself lands on the local server.
    ForwardingHttpClient client(server.baseUrl());
    EngineFixture f;
    f.settings->setOllamaModel(QStringLiteral("llama3"));
    f.settings->setVendor(V::ollama);
    f.settle();

    // A cloud vendor whose key was never entered: nothing is sent.
    EXPECT_EQ(runTask(f.engine->testConnection(V::anthropic)),
              ConnectionTest::providerError(uiText("ai_missing_configuration")));
    EXPECT_TRUE(server.requests().isEmpty());

    f.setField(*f.settings, V::anthropic, "apiKey", QStringLiteral("ak"));
    f.settle();
    server.enqueue(ScriptedReply::json(200, "{}"));
    EXPECT_EQ(runTask(f.engine->testConnection(V::anthropic)), ConnectionTest::ok());
    EXPECT_EQ(client.lastRequest().url.host(), QStringLiteral("api.anthropic.com"));
    EXPECT_EQ(server.lastRequest().header("x-api-key"), "ak");
    f.state(true, QStringLiteral("Ollama"), false, "the chosen engine is untouched");

    // With no shared model the message is about the OS; once a model is registered, its own reason
    // for being unavailable is reported instead.
    EXPECT_EQ(runTask(f.engine->testConnection(V::appleIntelligence)),
              ConnectionTest::providerError(uiText("ai_ondevice_needs_os")));
    platform::FakeOnDeviceLanguageModel model;
    model.unavailability = platform::OnDeviceUnavailability{platform::OnDeviceUnavailability::Kind::modelNotReady, {}};
    platform::OnDeviceLanguageModel::setShared(&model);
    EXPECT_EQ(runTask(f.engine->testConnection(V::appleIntelligence)),
              ConnectionTest::providerError(uiText("ai_ondevice_model_not_ready")));
    // The model is a local variable, so the shared pointer has to be cleared before it goes out of
    // scope. The checks in between are EXPECTs, which don't return early and skip this.
    platform::OnDeviceLanguageModel::setShared(nullptr);
}

TEST(AIEngine, ARewriteInFlightKeepsItsAdapter)
{
    LocalHttpServer server;
    ScopedHttpClient client;
    EngineFixture f;
    f.useCustomEndpoint(server);
    server.enqueue(ScriptedReply::json(200, R"({"choices":[{"message":{"content":"still answered"}}]})"));
    // The call is made while the endpoint is still configured, and the vendor is cleared before
    // the result is awaited. The rewrite must finish with the adapter it began with.
    auto pending = f.engine->polish(QStringLiteral("t"), QStringLiteral("p"));
    f.settings->setVendor(std::nullopt);
    const auto result = runTask(std::move(pending));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, QStringLiteral("still answered"));
    // Shows that the change did take effect, so the answer above came from an adapter the engine
    // has since given up.
    f.settle();
    EXPECT_FALSE(f.engine->isConfigured());
}

TEST(AIEngine, ACancelledRewriteOrTestEndsAtOnceAndClosesTheRequest)
{
    LocalHttpServer server;
    ScopedHttpClient client;
    EngineFixture f;
    f.useCustomEndpoint(server);
    // Names the source that the handler cancels, so it must be set before each call below.
    CancellationSource* current = nullptr;
    server.setHandler([&](const auto&) {
        // Cancelling from a zero timer lets the handler return first, so the request has reached
        // the server and is waiting when it is cancelled. The pointer is copied into the lambda,
        // so moving current on later doesn't affect it.
        QTimer::singleShot(0, [source = current] { source->cancel(); });
        ScriptedReply held;
        held.silent = true;
        return held;
    });

    CancellationSource rewrite;
    current = &rewrite;
    const auto polished =
        runTask(f.engine->polish(QStringLiteral("dictated"), QStringLiteral("Fix typos."), rewrite.token()));
    EXPECT_EQ(polished.error(), AIEngineError::requestFailed(QStringLiteral("cancelled")));
    // Polls because the server notices the closed connection some time after the caller has its
    // result.
    EXPECT_TRUE(waitUntil([&] { return server.openConnections() == 0; })) << "the vendor still holds the rewrite";

    CancellationSource correction;
    current = &correction;
    EXPECT_EQ(runTask(f.engine->generate(AIEngine::correctionPrompt(QStringLiteral("Formal")), QStringLiteral("hey"),
                                         correction.token()))
                  .error(),
              AIEngineError::requestFailed(QStringLiteral("cancelled")));
    EXPECT_TRUE(waitUntil([&] { return server.openConnections() == 0; }));

    CancellationSource test;
    current = &test;
    // A cancelled connection test reports the same text as a rewrite, but as a network result
    // instead of an AIEngineError.
    EXPECT_EQ(runTask(f.engine->testConnection(V::customOpenAI, test.token())),
              ConnectionTest::network(QStringLiteral("cancelled")));
    EXPECT_TRUE(waitUntil([&] { return server.openConnections() == 0; }));
    // One request each for the rewrite, the correction and the test: a cancelled call is not sent
    // again.
    EXPECT_EQ(server.requests().size(), 3);
    server.closeStalled();
}

TEST(AIEngine, AKeyPastedWithALineBreakFailsItsTestWithoutSending)
{
    LocalHttpServer server;
    ForwardingHttpClient client(server.baseUrl());
    EngineFixture f;
    // One break sits in the middle, so trimming the ends would not make this key usable in a
    // header.
    f.setField(*f.settings, V::openAI, "apiKey", QStringLiteral("sk-first-half\nsk-second-half\n"));
    EXPECT_EQ(runTask(f.engine->testConnection(V::openAI)),
              ConnectionTest::network(LLM::kControlCharacterInCredentials));
    f.settings->setVendor(V::openAI);
    f.settle();
    EXPECT_EQ(runTask(f.engine->polish(QStringLiteral("t"), QStringLiteral("p"))).error(),
              AIEngineError::requestFailed(LLM::kControlCharacterInCredentials));
    // The forwarding client would have delivered a request for any host here, so an empty list
    // means neither call sent one.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST(AIEngine, AHugeVendorErrorIsShownShort)
{
    LocalHttpServer server;
    ScopedHttpClient client;
    EngineFixture f;
    f.useCustomEndpoint(server);
    server.enqueue(ScriptedReply::json(500, R"({"error":{"message":")" + QByteArray(10'000'000, 'e') + R"("}})"));
    const auto polished = runTask(f.engine->polish(QStringLiteral("t"), QStringLiteral("p")));
    ASSERT_FALSE(polished.has_value());
    // The ellipsis counts towards the limit: kMaxMessageCharacters - 1 letters plus U+2026 give
    // exactly kMaxMessageCharacters.
    EXPECT_EQ(polished.error().description(), QString(LLM::kMaxMessageCharacters - 1, 'e') + QChar(0x2026));
}

namespace {

// Secrets whose reads for one account wait until the test lets them go.
class HeldReads final : public platform::SecretStore {
public:
    // Keeps only a reference to the inner store, which must outlive this object.
    HeldReads(platform::SecretStore& inner, QString account) : m_inner(inner), m_account(std::move(account)) {}
    ~HeldReads() override { release(); }

    std::expected<QString, platform::SecretError> read(const QString& account) override
    {
        // Blocks the calling thread, so such a read must not run on the thread that will call
        // release(). Other accounts pass straight through. The lock ends with this block, so the
        // inner read runs without it.
        if (account == m_account) {
            std::unique_lock lock(m_mutex);
            m_released.wait(lock, [this] { return m_open; });
        }
        return m_inner.read(account);
    }
    std::expected<void, platform::SecretError> write(const QString& a, const QString& v) override
    {
        return m_inner.write(a, v);
    }
    std::expected<void, platform::SecretError> remove(const QString& a) override { return m_inner.remove(a); }
    std::expected<bool, platform::SecretError> unlock() override { return m_inner.unlock(); }

    void release()
    {
        // The flag changes under the mutex that the waiting read checks it with, so a read about
        // to sleep can't miss the wake-up.
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_released.notify_all();
    }

private:
    platform::SecretStore& m_inner;
    QString m_account;
    std::mutex m_mutex;
    std::condition_variable m_released;
    // Guarded by m_mutex and never set back to false, so reads after release() don't wait.
    bool m_open = false;
};

}  // namespace

TEST(AIEngine, ARebuildOvertakenByANewerChangeIsDropped)
{
    platform::FakePreferences preferences;
    platform::FakeSecretStore secrets;
    ASSERT_TRUE(secrets.write(QStringLiteral("ai.openAI.apiKey"), QStringLiteral("sk-1")).has_value());
    // The account must match the one the OpenAI rebuild reads; otherwise nothing is held back and
    // the two rebuilds no longer overlap as intended.
    HeldReads held(secrets, QStringLiteral("ai.openAI.apiKey"));
    KeychainStore keychain(held);
    AISettings settings(preferences, keychain);
    AIEngine engine(settings);
    QStringList names;
    QObject::connect(&engine, &AIEngine::activeEngineNameChanged, [&] { names << engine.activeEngineName(); });

    // The OpenAI rebuild waits on the keyring while the user already moved on to Ollama.
    settings.setVendor(V::openAI);
    settings.setOllamaModel(QStringLiteral("llama3"));
    settings.setVendor(V::ollama);
    // Ollama has to become active while the OpenAI read is still blocked, which fixes the order:
    // the newer rebuild finishes first.
    ASSERT_TRUE(waitUntil([&] { return engine.activeEngineName() == QStringLiteral("Ollama"); }));

    // Only now does the older rebuild get its key, with the newer result already in place.
    held.release();
    waitForBackgroundWork();
    // The stale rebuild resumes before this one, which was started after it.
    runTask(engine.reconfigure());
    // Had the stale rebuild been applied, its name would be in this list as well. The extra
    // reconfigure() ends at the same name, so it adds no entry.
    EXPECT_EQ(names, QStringList{QStringLiteral("Ollama")});
    EXPECT_EQ(engine.activeEngineName(), QStringLiteral("Ollama"));
    EXPECT_FALSE(engine.sendsTextOffDevice());
}
