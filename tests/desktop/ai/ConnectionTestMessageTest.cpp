#include "desktop/ai/ConnectionTestMessage.h"
#include "desktop/text/Strings.h"

#include <gtest/gtest.h>

using namespace quilo;

TEST(ConnectionTestMessage, FixedCasesAreLookedUpAndCarriedMessagesNever)
{
    struct Case {
        ConnectionTest result;
        QString text;
    };
    const QList<Case> cases{
        {ConnectionTest::ok(), uiText("ai_test_ok")},
        {ConnectionTest::invalidCredentials(), uiText("ai_invalid_credentials")},
        {ConnectionTest::modelUnavailable(), uiText("ai_model_unavailable")},
        {ConnectionTest::rateLimited(), uiText("ai_rate_limited")},
        {ConnectionTest::network(QStringLiteral("timed out")), QStringLiteral("timed out")},
        // A vendor message that happens to be a key stays those characters.
        {ConnectionTest::providerError(QStringLiteral("ai_test_ok")), QStringLiteral("ai_test_ok")},
        {ConnectionTest::providerError(QStringLiteral("<b>Bad</b> gateway")), QStringLiteral("<b>Bad</b> gateway")},
        {ConnectionTest::providerError(QString()), QString()},
    };
    for (const Case& c : cases) EXPECT_EQ(connectionTestMessage(c.result), c.text) << c.text.toStdString();
    EXPECT_NE(uiText("ai_test_ok"), QStringLiteral("ai_test_ok"));
}

TEST(ConnectionTestMessage, AddressesLoseUserInfoAndQuery)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[]{
        {"Could not reach https://user:s3cret@api.example.com/v1/chat?key=abc.",
         "Could not reach https://api.example.com/v1/chat"},
        {"GET http://token@127.0.0.1:8080?x=1 failed", "GET http://127.0.0.1:8080 failed"},
        {"see https://example.com/a@b/c for help", "see https://example.com/a@b/c for help"},
        {"two: https://a.example/x?k=1 and https://u@b.example/", "two: https://a.example/x and https://b.example/"},
        {"no address here", "no address here"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(withoutAddressSecrets(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
        EXPECT_EQ(connectionTestMessage(ConnectionTest::network(QString::fromUtf8(c.in))), QString::fromUtf8(c.out))
            << c.in;
    }
}
