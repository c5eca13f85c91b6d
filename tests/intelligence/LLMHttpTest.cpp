/*
 * Tests the helpers that LLM adapters share for HTTP: building and vetting URLs, finding a
 * vendor's error message, and turning statuses and transport failures into results. Generation and
 * connection tests have separate result types, so many checks compare both for the same input.
 * Most cases are pure functions driven by tables; the last few send real requests over the
 * loopback interface to provoke a refused connection and a timeout.
 */
#include "intelligence/LLMAdapter.h"
#include "support/ForwardingHttpClient.h"
#include "support/LocalHttpServer.h"
#include "support/TestSupport.h"

#include <QTcpServer>
#include <gtest/gtest.h>

using namespace quilo;
using G = LLMGenerationError;
using T = ConnectionTest;

// Blanks have to go before slashes: in the first case two spaces and a newline follow "v1//", and
// the slashes are at the end only once those are gone. The path brings its own slash, and an empty
// path adds none.
TEST(LLMHttp, JoinTrimsBlanksAndEveryTrailingSlash)
{
    EXPECT_EQ(LLM::join(QStringLiteral("  https://h.example/v1//  \n"), QStringLiteral("/chat/completions")),
              QStringLiteral("https://h.example/v1/chat/completions"));
    EXPECT_EQ(LLM::join(QStringLiteral("https://h.example"), QString()), QStringLiteral("https://h.example"));
}

TEST(LLMHttp, EndpointRuleAcceptsHttpsAndLocalPlainHttpOnly)
{
    const struct {
        const char* base;
        bool accepted;
    } cases[] = {
        {"https://api.example.com/v1", true},
        {"HTTPS://api.example.com/v1", true},
        {"http://localhost:8080", true},
        {"http://localhost", true},
        {"http://LOCALHOST:8080", true},  // host names compare without case
        {"http://127.0.0.1:9", true},
        {"http://[::1]:11434", true},
        {"http://[::1]", true},
        {"http://printer.local/v1", true},
        {"http://Box.LOCAL", true},
        {"http://192.168.1.10/v1", false},
        {"http://api.example.com/v1", false},
        {"http://localhost.evil.com", false},
        {"http://127.0.0.2", false},
        {"ftp://api.example.com", false},
        {"file:///etc/passwd", false},
        {"https://", false},
        {"api.example.com/v1", false},
        {"", false},
        {"https://exa mple.com", false},
    };
    for (const auto& c : cases) {
        const auto url = LLM::endpoint(QString::fromUtf8(c.base), QStringLiteral("/x"));
        EXPECT_EQ(url.has_value(), c.accepted) << c.base;
    }
}

TEST(LLMHttp, ErrorMessageLooksInTheThreeUsualPlaces)
{
    // The places are error.message, error as a string, then the top-level message. An error object
    // without a message falls through to the last one, as with {"code":5}. An empty message is
    // still a found message, so that row expects an empty string and not nullopt. A body that is
    // not a JSON object gives nullopt.
    const struct {
        const char* body;
        std::optional<QString> message;
    } cases[] = {
        {R"({"error":{"message":"bad thing"}})", QStringLiteral("bad thing")},
        {R"({"error":"plain"})", QStringLiteral("plain")},
        {R"({"message":"top"})", QStringLiteral("top")},
        {R"({"error":{"code":5},"message":"top level"})", QStringLiteral("top level")},
        {R"({"error":{"message":""}})", QString()},
        {R"({"error":{"message":7}})", std::nullopt},
        {R"(["error"])", std::nullopt},
        {"<html>oops</html>", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(LLM::errorMessage(c.body), c.message) << c.body;
}

TEST(LLMHttp, StatusesMapToErrorsAndTestResults)
{
    // For 401, 403, 404 and 429 the status decides alone, so the text "quota" under 403 changes
    // nothing. A 400 is ambiguous, so its message is searched, ignoring case, for signs of a key
    // problem. Other failures carry the vendor's message, or "HTTP" and the status when the body
    // yields none.
    const struct {
        int status;
        const char* body;
        G generation;
        T test;
    } cases[] = {
        {401, "", G::invalidCredentials(), T::invalidCredentials()},
        {403, R"({"error":{"message":"quota"}})", G::invalidCredentials(), T::invalidCredentials()},
        {404, R"({"error":{"message":"whatever"}})", G::modelUnavailable(), T::modelUnavailable()},
        {429, "", G::rateLimited(), T::rateLimited()},
        {400, R"({"error":{"message":"Invalid API Key provided"}})", G::invalidCredentials(), T::invalidCredentials()},
        {400, R"({"error":{"message":"bad api_key"}})", G::invalidCredentials(), T::invalidCredentials()},
        {400, R"({"error":{"message":"No Credentials"}})", G::invalidCredentials(), T::invalidCredentials()},
        {400, R"({"error":"Unauthorized request"})", G::invalidCredentials(), T::invalidCredentials()},
        {400, R"({"error":{"message":"Unsupported parameter: 'Temperature'"}})",
         G::providerError(QStringLiteral("Unsupported parameter: 'Temperature'")),
         T::providerError(QStringLiteral("Unsupported parameter: 'Temperature'"))},
        {400, "", G::providerError(QStringLiteral("HTTP 400")), T::providerError(QStringLiteral("HTTP 400"))},
        {500, "<html>", G::providerError(QStringLiteral("HTTP 500")), T::providerError(QStringLiteral("HTTP 500"))},
        {503, R"({"message":"overloaded"})", G::providerError(QStringLiteral("overloaded")),
         T::providerError(QStringLiteral("overloaded"))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LLM::generationError(c.status, c.body), c.generation) << c.status << " " << c.body;
        EXPECT_EQ(LLM::connectionTestResult(c.status, c.body), c.test) << c.status << " " << c.body;
    }
    // A connection test needs just a success status; the body may be empty or not JSON. There is
    // no matching check for generationError, which deals with failures.
    EXPECT_EQ(LLM::connectionTestResult(204, ""), T::ok());
    EXPECT_EQ(LLM::connectionTestResult(200, "not json"), T::ok());
}

// The limit is 300 characters including the ellipsis. Credential wording is looked for before the
// cut: in the last check it follows 400 dots, beyond anything that would be shown, and still gives
// invalidCredentials.
TEST(LLMHttp, VendorMessagesReachTheUserCutShort)
{
    const QString family =
        QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
    const QString ellipsis(QChar(0x2026));
    // Exactly 300 characters pass unchanged, while 301 become 299 plus the ellipsis. An emoji
    // counts as one character and is kept or dropped whole. In the last row the cut at 299 leaves
    // 298 letters and one space; the space is trimmed, so the result is shorter than the limit.
    const struct {
        QString message;
        QString shown;
    } cases[] = {
        {QStringLiteral("Overloaded"), QStringLiteral("Overloaded")},
        {QString(300, 'a'), QString(300, 'a')},
        {QString(301, 'a'), QString(299, 'a') + ellipsis},
        {QString(299, 'a') + family, QString(299, 'a') + family},  // 300 characters, though more code units
        {QString(299, 'a') + family + QStringLiteral("b"), QString(299, 'a') + ellipsis},  // never half an emoji
        {QString(298, 'a') + QStringLiteral("   and more"), QString(298, 'a') + ellipsis},
    };
    for (const auto& c : cases) EXPECT_EQ(LLM::shortenedMessage(c.message), c.shown) << c.message.size();

    // A vendor that answers with megabytes of text.
    const QByteArray huge = R"({"error":{"message":")" + QByteArray(10'000'000, 'x') + R"("}})";
    // Both the 400 branch, which first searches for credential wording, and the plain 500 branch
    // must shorten the text, and the connection test must show the same one.
    for (int status : {400, 500}) {
        const G error = LLM::generationError(status, huge);
        EXPECT_EQ(error.kind, G::Kind::providerError) << status;
        EXPECT_EQ(error.message, QString(299, 'x') + ellipsis) << status;
        EXPECT_EQ(LLM::connectionTestResult(status, huge).message, error.message) << status;
    }
    // Recognising a key problem still reads the whole message.
    EXPECT_EQ(LLM::generationError(400, R"({"error":{"message":")" + QByteArray(400, '.') + R"( Invalid API key"}})"),
              G::invalidCredentials());
}

TEST(LLMHttp, TransportFailureBecomesNetworkWithTheClientsText)
{
    test::ScopedHttpClient client;
    // A port that was just free: nothing listens there.
    QTcpServer probe;
    // Listening without naming a port lets the system pick a free one. Closing the probe before
    // the request is what makes the connection fail.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    platform::HttpRequest request =
        LLM::jsonPost(QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(port)), {}, LLM::kGenerationTimeout);
    const auto reply = test::runTask(LLM::send(request));
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind, G::Kind::network);
    EXPECT_FALSE(reply.error().message.isEmpty());
    const auto result = test::runTask(LLM::test(request));
    EXPECT_EQ(result.kind, T::Kind::network);
    // Generation and connection test must report one failure with the same text, so the user does
    // not see two explanations for it.
    EXPECT_EQ(result.message, reply.error().message);
}

TEST(LLMHttp, ATimeoutReadsAsOurOwnText)
{
    test::LocalHttpServer server;
    test::ScopedHttpClient client;
    test::ScriptedReply stalled = test::ScriptedReply::json(200, QByteArray(100, 'x'));
    // The reply announces success but stops before its 100-byte body is complete, so the 300 ms
    // limit has to end the request, not a bad status.
    stalled.stallAfter = 1;
    server.enqueue(stalled);
    platform::HttpRequest request =
        LLM::jsonPost(QUrl(server.url(QStringLiteral("/slow"))), {}, std::chrono::milliseconds(300));
    const auto reply = test::runTask(LLM::send(request));
    // Release the stalled connection only after the task has finished; closing it earlier could
    // end the request with a different network error.
    server.closeStalled();
    ASSERT_FALSE(reply.has_value());
    // The whole text is compared here, unlike for the refused connection, whose wording comes from
    // the client and is only required to be non-empty.
    EXPECT_EQ(reply.error(), G::network(QStringLiteral("The request timed out.")));
}

// Cases with a message print it quoted in parentheses; a case without one prints its bare name.
TEST(LLMHttp, ErrorsPrintTheirCaseForTheLog)
{
    EXPECT_EQ(G::network(QStringLiteral("x")).debugDescription(), QStringLiteral("network(\"x\")"));
    EXPECT_EQ(G::empty().debugDescription(), QStringLiteral("empty"));
    EXPECT_EQ(T::providerError(QStringLiteral("y")).debugDescription(), QStringLiteral("providerError(\"y\")"));
}
