/*
 * Checks AWS Signature Version 4 signing from the single steps up to complete requests. The
 * helpers are tested first (key derivation, string to sign, signature), then sigV4Sign is run on
 * whole requests whose Authorization header is compared character by character, and last come
 * encoding, host, date and missing-host edges. Dates are always passed in, so the results do not
 * depend on the clock. A change to any signed input, such as a header, the path or the body,
 * changes the expected signature.
 */
#include "intelligence/SigV4Signer.h"

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace quilo;

namespace {

// Used by the published examples and by the first golden vector, so changing one character
// invalidates the expected values of both.
const QString kExampleSecret = QStringLiteral("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY");

// The text must carry "Z" or an offset. Without one, Qt reads it as local time and the signature
// would depend on the machine's time zone.
QDateTime utc(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toTimeZone(QTimeZone::utc());
}

// Content-Type is set here because the golden vectors list it among the signed headers; without it
// their signatures would not match.
platform::HttpRequest post(const QString& url, const QByteArray& body)
{
    platform::HttpRequest request;
    request.method = "POST";
    request.url = QUrl(url);
    request.body = body;
    request.setHeader("Content-Type", "application/json");
    return request;
}

}  // namespace

// The key-derivation and signature examples that AWS publishes.
TEST(SigV4, PublishedKeyDerivationAndSignatureExamples)
{
    // The first link of the key chain, checked by itself so that a fault here can be told from one
    // in the later steps with region and service. The key is the first argument and the data the
    // second.
    const QByteArray kDate = SigV4::hmacSha256("AWS4" + kExampleSecret.toUtf8(), "20120215");
    EXPECT_EQ(SigV4::hex(kDate), QStringLiteral("969fbb94feb542b71ede6f87fe4d5fa29c789342b0f407474670f0c2489e0a0d"));
    EXPECT_EQ(SigV4::hex(SigV4::signingKey(kExampleSecret, "20120215", "us-east-1", "iam")),
              QStringLiteral("f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d"));

    // The third argument is the whole canonical request. It does not appear in the result, which
    // holds only its SHA-256 as the last line, after the algorithm, the time and the scope.
    const QString stringToSign = SigV4::stringToSign(
        QStringLiteral("20150830T123600Z"), QStringLiteral("20150830/us-east-1/iam/aws4_request"),
        QStringLiteral("GET\n/\nAction=ListUsers&Version=2010-05-08\ncontent-type:application/x-www-form-urlencoded; "
                       "charset=utf-8\n"
                       "host:iam.amazonaws.com\nx-amz-date:20150830T123600Z\n\ncontent-type;host;x-amz-date\n"
                       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_EQ(stringToSign,
              QStringLiteral("AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/iam/aws4_request\n"
                             "f536975d06c0309214f805bb90ccff089219ecd68b2577efef23edd43b7e1a59"));
    // The signing key must be derived for the same date, region and service as the scope in the
    // string, hence 20150830 here and not the 20120215 used above.
    EXPECT_EQ(SigV4::signature(SigV4::signingKey(kExampleSecret, "20150830", "us-east-1", "iam"), stringToSign),
              QStringLiteral("5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7"));
    // The hash of no data, which is also the last line of the canonical request above, since that
    // GET has no body.
    EXPECT_EQ(SigV4::hex(SigV4::sha256({})),
              QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

// Whole signatures checked against vectors computed by an independent implementation.
TEST(SigV4, WholeSignaturesMatchGoldenVectors)
{
    const struct {
        const char* url;
        // The path as it is sent, already percent-encoded once; it is handed to the signer
        // separately from the URL.
        const char* path;
        QByteArray body;
        const char* region;
        const char* accessKey;
        QString secret;
        // Without a token the list of signed headers ends at x-amz-date; with one,
        // x-amz-security-token is added and signed as well.
        std::optional<QString> token;
        const char* date;
        const char* authorization;
    } cases[] = {
        {"https://bedrock-runtime.us-east-1.amazonaws.com/model/anthropic.claude-3-haiku-20240307-v1%3A0/converse",
         "/model/anthropic.claude-3-haiku-20240307-v1%3A0/converse", R"({"messages":[]})", "us-east-1", "AKIDEXAMPLE",
         kExampleSecret, std::nullopt, "2025-01-02T03:04:05Z",
         "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20250102/us-east-1/bedrock/aws4_request, "
         "SignedHeaders=content-type;host;x-amz-content-sha256;x-amz-date, "
         "Signature=2fb0f641e8276ceaec2f50d8dc997dbac2eba9ebbc5e760d5b6e6ba5697de0ed"},
        {"https://bedrock-runtime.eu-west-3.amazonaws.com/model/plain.model-v1/converse",
         "/model/plain.model-v1/converse", "", "eu-west-3", "AKIDEXAMPLE", QStringLiteral("secret"), std::nullopt,
         "2024-12-31T23:59:59Z",
         "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20241231/eu-west-3/bedrock/aws4_request, "
         "SignedHeaders=content-type;host;x-amz-content-sha256;x-amz-date, "
         "Signature=f509b13ed35643e9de6b772629c8f6cd35c72b56dd9218fa1ba7a545f35239be"},
        // An explicit port is part of the signed host, as the standard has it.
        {"https://example.amazonaws.com:8443/a/b", "/a/b", "hello", "us-west-2", "AKID", QStringLiteral("s3cr3t"),
         QStringLiteral("TOKEN/with+chars="), "2025-01-02T03:04:05Z",
         "AWS4-HMAC-SHA256 Credential=AKID/20250102/us-west-2/bedrock/aws4_request, "
         "SignedHeaders=content-type;host;x-amz-content-sha256;x-amz-date;x-amz-security-token, "
         "Signature=cf5e468f579602d03b16b9c407a5b06a4759508ba7dab4c9a401a1c53ff26307"},
    };
    for (const auto& c : cases) {
        platform::HttpRequest request = post(QString::fromLatin1(c.url), c.body);
        // An old value must be replaced and not joined by a second header, which the count at the
        // end of the loop confirms.
        request.setHeader("Authorization", "stale");
        sigV4Sign(request, QString::fromLatin1(c.path), c.body, QString::fromLatin1(c.region),
                  QStringLiteral("bedrock"), QString::fromLatin1(c.accessKey), c.secret, c.token, utc(c.date));
        EXPECT_EQ(request.header("Authorization"), QByteArray(c.authorization)) << c.url;
        // The expected values come from the same helpers that the other tests check against fixed
        // results.
        EXPECT_EQ(request.header("X-Amz-Date"), SigV4::timestamp(utc(c.date)).toLatin1());
        EXPECT_EQ(request.header("X-Amz-Content-Sha256"), SigV4::hex(SigV4::sha256(c.body)).toLatin1());
        EXPECT_EQ(request.header("X-Amz-Security-Token"), c.token ? c.token->toUtf8() : QByteArray());
        EXPECT_FALSE(request.header("Authorization").contains(c.secret.toUtf8()));
        int authorizations = 0;
        // Header names are compared without regard to case, so a second entry spelled differently
        // would be counted too.
        for (const auto& h : request.headers)
            authorizations += h.first.compare("authorization", Qt::CaseInsensitive) == 0;
        EXPECT_EQ(authorizations, 1);
    }
}

TEST(SigV4, StepsAndEdges)
{
    // The percent sign of a path that is already encoded is encoded again for signing, so %3A
    // becomes %253A. The request itself still carries the single encoding.
    EXPECT_EQ(SigV4::canonicalURI(QStringLiteral("/model/a%3Ab/converse")), QStringLiteral("/model/a%253Ab/converse"));
    EXPECT_EQ(SigV4::canonicalURI(QStringLiteral("/model/plain-1.0_x~/converse")),
              QStringLiteral("/model/plain-1.0_x~/converse"));
    // Unlike canonicalURI, this encodes the slash too, so it suits a single path segment. Text is
    // encoded as UTF-8 byte by byte: é gives two escapes, and a space gives %20 and not a plus
    // sign.
    EXPECT_EQ(sigV4PercentEncode(QStringLiteral("a:b/c é")), QStringLiteral("a%3Ab%2Fc%20%C3%A9"));
    EXPECT_EQ(SigV4::signedHost(QUrl("https://h.example.com/x")), QStringLiteral("h.example.com"));
    // The default https port is left out of the signed host even when the URL spells it out; any
    // other port is kept, as the next check shows.
    EXPECT_EQ(SigV4::signedHost(QUrl("https://h.example.com:443/x")), QStringLiteral("h.example.com"));
    EXPECT_EQ(SigV4::signedHost(QUrl("https://h.example.com:8443/x")), QStringLiteral("h.example.com:8443"));

    // Across midnight UTC the scope changes with the date; within a day only time and signature.
    const auto signAt = [](const char* date) {
        platform::HttpRequest r = post("https://h.example.com/p", "{}");
        sigV4Sign(r, "/p", "{}", "us-east-1", "bedrock", "AK", "SK", std::nullopt, utc(date));
        return r;
    };
    // a and b lie one second apart on either side of midnight, b and c one second apart within the
    // same day.
    const auto a = signAt("2025-03-01T23:59:59Z"), b = signAt("2025-03-02T00:00:00Z"),
               c = signAt("2025-03-02T00:00:01Z");
    EXPECT_TRUE(a.header("Authorization").contains("AK/20250301/"));
    EXPECT_TRUE(b.header("Authorization").contains("AK/20250302/"));
    EXPECT_NE(b.header("Authorization"), c.header("Authorization"));
    // Up to the signature, the header holds only the key id, the scope and the names of the signed
    // headers, none of which change within a day.
    EXPECT_EQ(b.header("Authorization").left(b.header("Authorization").indexOf("Signature=")),
              c.header("Authorization").left(c.header("Authorization").indexOf("Signature=")));
    // The offset is converted and not dropped: 03:04:05 at +02:00 is 01:04:05 UTC.
    EXPECT_EQ(SigV4::timestamp(utc("2025-01-02T03:04:05+02:00")), QStringLiteral("20250102T010405Z"));

    // Built by hand because post() sets a Content-Type. With no host to sign, the request must
    // come back without a single header added.
    platform::HttpRequest noHost;
    noHost.url = QUrl(QStringLiteral("/relative"));
    sigV4Sign(noHost, "/relative", {}, "r", "s", "a", "k", std::nullopt, utc("2025-01-01T00:00:00Z"));
    EXPECT_TRUE(noHost.headers.isEmpty());
}
