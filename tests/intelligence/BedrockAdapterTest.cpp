/*
 * Tests the Bedrock adapter's Converse requests, above all their signature. verifySignature takes
 * a request as the server recorded it, rebuilds the canonical text and the signing key on its own,
 * and compares the result with the Authorization header. The first test runs both a rewrite and a
 * connection test through it. The others cover the check on the region, the reading of replies and
 * the shared status table.
 */
#include "AdapterFixture.h"
#include "intelligence/BedrockAdapter.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>

using namespace quilo;
using namespace quilo::test;

namespace {

// A Signature Version 4 check written from the standard, apart from the
// signer: it rebuilds the canonical request from what the server received.
QByteArray mac(const QByteArray& key, const QByteArray& data)
{
    // Qt takes the message first and the key second; this wrapper turns them round, so that calls
    // read key first, as in the standard's formulas.
    return QMessageAuthenticationCode::hash(data, key, QCryptographicHash::Sha256);
}

QString uriEncode(const QByteArray& segment)
{
    return QString::fromLatin1(segment.toPercentEncoding("", "", '%'));  // percent-encodes all but unreserved
}

// On failure the reason is written to *why without a null check, so callers must pass a real
// string; on success it is left alone. signedHost comes from the caller because the request
// reached the local server, not the host that was signed.
bool verifySignature(const RecordedRequest& got, const QString& signedHost, const QString& secret, QString* why)
{
    // The groups are access key id, date, region, service, signed header names and signature. The
    // anchors leave no room for extra text, and the signature must be 64 lowercase hex digits, the
    // length of a SHA-256 value.
    static const QRegularExpression pattern(
        QStringLiteral("^AWS4-HMAC-SHA256 Credential=([^/]+)/(\\d{8})/([^/]+)/([^/]+)/aws4_request, "
                       "SignedHeaders=([a-z0-9;-]+), Signature=([0-9a-f]{64})$"));
    const auto m = pattern.match(QString::fromLatin1(got.header("Authorization")));
    // The comma operator stores the reason first and then makes the returned value false; the
    // later checks do the same.
    if (!m.hasMatch()) return *why = QStringLiteral("malformed Authorization"), false;
    const QString date = m.captured(2), region = m.captured(3), service = m.captured(4);
    const QStringList names = m.captured(5).split(';');
    QString canonicalHeaders;
    // The names are taken in the order the header lists them, because the same order went into the
    // signature. A listed header that is absent or blank ends the check.
    for (const QString& name : names) {
        const QString value =
            name == QLatin1String("host") ? signedHost : QString::fromUtf8(got.header(name.toLatin1())).trimmed();
        if (value.isEmpty()) return *why = QStringLiteral("signed header missing: ") + name, false;
        canonicalHeaders += name + ':' + value + '\n';
    }
    const QString payloadHash =
        QString::fromLatin1(QCryptographicHash::hash(got.body, QCryptographicHash::Sha256).toHex());
    // The hash is taken from the body as received, so a body changed after signing is reported as
    // such and not just as a wrong signature.
    if (got.header("x-amz-content-sha256") != payloadHash.toLatin1())
        return *why = QStringLiteral("payload hash differs"), false;
    QStringList segments;
    // The path is already encoded once, and the canonical form encodes each segment again: "%3A"
    // becomes "%253A". Splitting at "/" keeps the separators out of this, and the empty first
    // segment brings back the leading slash.
    for (const QByteArray& s : got.path.split('/')) segments << uriEncode(s);
    // Each canonical header already ends in a line break and the join adds another, which yields
    // the empty line required before the list of names. An empty query must likewise keep its own
    // line.
    const QString canonical = QStringList{QString::fromLatin1(got.method),
                                          segments.join('/'),
                                          QString::fromLatin1(got.query),
                                          canonicalHeaders,
                                          names.join(';'),
                                          payloadHash}
                                  .join('\n');
    const QString timestamp = QString::fromLatin1(got.header("x-amz-date"));
    // The credential scope carries only the day, and it has to be the day with which the full
    // timestamp begins.
    if (!timestamp.startsWith(date)) return *why = QStringLiteral("date and scope disagree"), false;
    const QString scope = date + '/' + region + '/' + service + QStringLiteral("/aws4_request");
    const QString toSign = QStringLiteral("AWS4-HMAC-SHA256\n") + timestamp + '\n' + scope + '\n'
        + QString::fromLatin1(QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex());
    // The signing key is a chain: each HMAC result is the key for the next part, in the fixed
    // order date, region, service, "aws4_request". Changing the order gives another key.
    QByteArray key = mac("AWS4" + secret.toUtf8(), date.toUtf8());
    for (const QString& part : {region, service, QStringLiteral("aws4_request")}) key = mac(key, part.toUtf8());
    if (QString::fromLatin1(mac(key, toSign.toUtf8()).toHex()) != m.captured(6))
        return *why = QStringLiteral("signature differs"), false;
    return true;
}

}  // namespace

TEST(BedrockAdapter, SendsASignedConverseRequestThatVerifies)
{
    AdapterFixture f;
    // The secret holds "/" and "+", which must enter the signature unescaped, and the model id
    // holds ":", which must appear in the path as %3A.
    BedrockAdapter adapter("us-east-1", "AKIDEXAMPLE", "bedrock/secret+key", "anthropic.claude-3-haiku-20240307-v1:0");
    // The toolUse block has no text and is skipped; the two texts are joined with a line break and
    // trimmed, giving "One.\nTwo.".
    f.server.enqueue(ScriptedReply::json(
        200,
        R"({"output":{"message":{"role":"assistant","content":[{"text":"One."},{"toolUse":{}},{"text":"Two. "}]}}})"));
    const LLMResult result = f.generate(adapter, QStringLiteral("sys"), QStringLiteral("usr"));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, QStringLiteral("One.\nTwo."));

    EXPECT_EQ(f.sentUrl().scheme(), QStringLiteral("https"));
    EXPECT_EQ(f.sentUrl().host(), QStringLiteral("bedrock-runtime.us-east-1.amazonaws.com"));
    const RecordedRequest seen = f.server.lastRequest();
    EXPECT_EQ(seen.path, "/model/anthropic.claude-3-haiku-20240307-v1%3A0/converse");
    EXPECT_TRUE(seen.query.isEmpty());
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_FALSE(seen.hasHeader("X-Amz-Security-Token"));
    // The comma at the end closes the list, so an additional signed header after x-amz-date would
    // fail here.
    EXPECT_TRUE(
        seen.header("Authorization").contains("SignedHeaders=content-type;host;x-amz-content-sha256;x-amz-date,"));
    EXPECT_FALSE(seen.header("Authorization").contains("secret"));
    QString why;
    EXPECT_TRUE(
        verifySignature(seen, QStringLiteral("bedrock-runtime.us-east-1.amazonaws.com"), "bedrock/secret+key", &why))
        << why.toStdString();
    // A wrong secret must be rejected; without this line a verifier that accepts everything would
    // go unnoticed.
    EXPECT_FALSE(verifySignature(seen, QStringLiteral("bedrock-runtime.us-east-1.amazonaws.com"), "other", &why));
    EXPECT_EQ(seen.json(),
              (QJsonObject{
                  {"system", QJsonArray{QJsonObject{{"text", "sys"}}}},
                  {"messages",
                   QJsonArray{QJsonObject{{"role", "user"}, {"content", QJsonArray{QJsonObject{{"text", "usr"}}}}}}},
                  {"inferenceConfig", QJsonObject{{"maxTokens", 2048}, {"temperature", 0}}},
              }));
    // A rewrite is given 60 seconds, while the connection test further down has to settle within
    // 20.
    EXPECT_EQ(f.client.lastRequest().timeout, std::chrono::seconds(60));

    f.server.enqueue(ScriptedReply::json(200, "{}"));
    EXPECT_EQ(f.testConnection(adapter), ConnectionTest::ok());
    const RecordedRequest test = f.server.lastRequest();
    EXPECT_TRUE(
        verifySignature(test, QStringLiteral("bedrock-runtime.us-east-1.amazonaws.com"), "bedrock/secret+key", &why))
        << why.toStdString();
    EXPECT_EQ(
        test.json(),
        (QJsonObject{{"messages",
                      QJsonArray{QJsonObject{{"role", "user"}, {"content", QJsonArray{QJsonObject{{"text", "Hi"}}}}}}},
                     {"inferenceConfig", QJsonObject{{"maxTokens", 1}}}}));
    EXPECT_EQ(f.client.lastRequest().timeout, std::chrono::seconds(20));
}

TEST(BedrockAdapter, RegionMustBeAPlainRegionNameBeforeAnythingIsSent)
{
    AdapterFixture f;
    // The region becomes part of the host name, so a dot, slash or "@" in it could lead to another
    // host. Capitals, blanks and underscores are refused too, and a trailing blank is not trimmed
    // but makes the region invalid.
    for (const char* region : {"", "US-EAST-1", "us-east-1.evil.com/x?", "eu west", "us_east_1", "a@b", "us-east-1 "}) {
        BedrockAdapter adapter(QString::fromLatin1(region), "AK", "SK", "m");
        EXPECT_EQ(f.generate(adapter).error(),
                  LLMGenerationError::network(QStringLiteral("Invalid model, region, or credentials")))
            << region;
        EXPECT_EQ(f.testConnection(adapter),
                  ConnectionTest::network(QStringLiteral("Invalid model, region, or credentials")))
            << region;
    }
    EXPECT_TRUE(f.server.requests().isEmpty());
    EXPECT_TRUE(BedrockAdapter::isValidRegion(QStringLiteral("ap-southeast-2")));
}

TEST(BedrockAdapter, RepliesAndStatuses)
{
    // A reply without an output, a message or a block with visible text gives no result, while
    // blocks of other kinds are passed over.
    const struct {
        const char* body;
        std::optional<QString> text;
    } cases[] = {
        {R"({"output":{"message":{"content":[]}}})", std::nullopt},
        {R"({"output":{"message":{"content":[{"text":""},{"text":"  "}]}}})", std::nullopt},
        {R"({"output":{"message":{"content":[{"reasoningContent":{}},{"text":"x"}]}}})", QStringLiteral("x")},
        {R"({"output":{}})", std::nullopt},
        {R"({"message":"no output"})", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(BedrockAdapter::parseResponse(c.body), c.text) << c.body;
    AdapterFixture f;
    expectStatusTable(f, BedrockAdapter("eu-central-1", "AK", "SK", "model.id"), "bedrock");
    // The client still holds the last request of the status table, so its address shows the region
    // in the host name, and the path below shows that a dot in the model id stays unescaped.
    EXPECT_EQ(f.sentUrl().host(), QStringLiteral("bedrock-runtime.eu-central-1.amazonaws.com"));
    EXPECT_EQ(f.server.lastRequest().path, "/model/model.id/converse");
}
