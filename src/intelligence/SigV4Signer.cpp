/*
 * Signs an outgoing POST for AWS by deriving an Authorization header from its host, path, body and
 * time. sigV4Sign writes the request as one canonical text, hashes it into a string to sign, and
 * signs that with a key derived from the secret, day, region and service; the functions in SigV4
 * are those steps and keep no state. Both time strings come from the same QDateTime, so the day in
 * the scope agrees with the full timestamp. The caller must send exactly the body, path and
 * content type that were signed, since the content type is signed here but not set on the request.
 */
#include "intelligence/SigV4Signer.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QTimeZone>

namespace quilo {

namespace {

const QString kAlgorithm = QStringLiteral("AWS4-HMAC-SHA256");
constexpr char kSignedContentType[] = "application/json";

bool isUnreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

}  // namespace

QString sigV4PercentEncode(const QString& text)
{
    static const char digits[] = "0123456789ABCDEF";
    QString out;
    // Works on UTF-8 bytes, not characters, so one letter can give several escapes: "é" is C3 A9
    // and becomes "%C3%A9".
    for (const char c : text.toUtf8()) {
        if (isUnreserved(c)) {
            out += QLatin1Char(c);
        } else {
            // Plain char may be signed; without the cast a byte such as 0xC3 would be negative and
            // index outside the digits.
            const auto byte = static_cast<unsigned char>(c);
            out += QLatin1Char('%');
            out += QLatin1Char(digits[byte >> 4]);
            out += QLatin1Char(digits[byte & 0x0F]);
        }
    }
    return out;
}

namespace SigV4 {

QByteArray sha256(const QByteArray& data) { return QCryptographicHash::hash(data, QCryptographicHash::Sha256); }

QByteArray hmacSha256(const QByteArray& key, const QByteArray& message)
{
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
}

QString hex(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex()); }

QString timestamp(const QDateTime& date)
{
    return date.toTimeZone(QTimeZone::utc()).toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

QString dateStamp(const QDateTime& date)
{
    return date.toTimeZone(QTimeZone::utc()).toString(QStringLiteral("yyyyMMdd"));
}

QByteArray signingKey(const QString& secretAccessKey, const QString& dateStamp, const QString& region,
                      const QString& service)
{
    // Each HMAC result is the key of the next one, so the order day, region, service is part of
    // the key. A key fits one UTC day, region and service.
    const QByteArray kDate = hmacSha256("AWS4" + secretAccessKey.toUtf8(), dateStamp.toUtf8());
    const QByteArray kRegion = hmacSha256(kDate, region.toUtf8());
    const QByteArray kService = hmacSha256(kRegion, service.toUtf8());
    return hmacSha256(kService, "aws4_request");
}

QString canonicalURI(const QString& path)
{
    // Splitting first keeps the slashes unescaped. The path arrives encoded once, so this encodes
    // it a second time: "/a%3Ab" becomes "/a%253Ab".
    QStringList segments = path.split(QLatin1Char('/'));
    for (QString& segment : segments) segment = sigV4PercentEncode(segment);
    return segments.join(QLatin1Char('/'));
}

QString signedHost(const QUrl& url)
{
    const QString host = url.host(QUrl::FullyEncoded);
    const int port = url.port();
    // With https, port 443 or no port gives the bare host, while 8443 gives "host:8443". This must
    // match the Host header that is sent, or the signature fails.
    const int defaultPort = url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 ? 80 : 443;
    if (port < 0 || port == defaultPort) return host;
    return host + QLatin1Char(':') + QString::number(port);
}

QString stringToSign(const QString& timestamp, const QString& credentialScope, const QString& canonicalRequest)
{
    return QStringList{kAlgorithm, timestamp, credentialScope, hex(sha256(canonicalRequest.toUtf8()))}.join(
        QLatin1Char('\n'));
}

QString signature(const QByteArray& signingKey, const QString& stringToSign)
{
    return hex(hmacSha256(signingKey, stringToSign.toUtf8()));
}

}  // namespace SigV4

void sigV4Sign(platform::HttpRequest& request, const QString& path, const QByteArray& body, const QString& region,
               const QString& service, const QString& accessKeyID, const QString& secretAccessKey,
               const std::optional<QString>& sessionToken, const QDateTime& date)
{
    if (!request.url.isValid() || request.url.host().isEmpty()) return;
    const QString timestamp = SigV4::timestamp(date);
    const QString dateStamp = SigV4::dateStamp(date);
    const QString payloadHash = SigV4::hex(SigV4::sha256(body));

    // The names must stay lower-case and in alphabetical order. The optional token sorts after
    // x-amz-date, so appending it last keeps that order.
    QList<QPair<QString, QString>> headers{
        {QStringLiteral("content-type"), QString::fromLatin1(kSignedContentType)},
        {QStringLiteral("host"), SigV4::signedHost(request.url)},
        {QStringLiteral("x-amz-content-sha256"), payloadHash},
        {QStringLiteral("x-amz-date"), timestamp},
    };
    if (sessionToken) headers.append({QStringLiteral("x-amz-security-token"), *sessionToken});

    // Each header line ends in a newline and the join below adds another, which gives the blank
    // line required before the list of signed names.
    QString canonicalHeaders;
    QStringList names;
    for (const auto& [name, value] : headers) {
        canonicalHeaders += name + QLatin1Char(':') + value + QLatin1Char('\n');
        names.append(name);
    }
    const QString signedHeaders = names.join(QLatin1Char(';'));
    // The empty third element is the query string, so a request signed here must carry no query.
    const QString canonicalRequest =
        QStringList{
            QStringLiteral("POST"), SigV4::canonicalURI(path), QString(), canonicalHeaders, signedHeaders, payloadHash}
            .join(QLatin1Char('\n'));
    const QString scope =
        dateStamp + QLatin1Char('/') + region + QLatin1Char('/') + service + QStringLiteral("/aws4_request");
    const QString signature = SigV4::signature(SigV4::signingKey(secretAccessKey, dateStamp, region, service),
                                               SigV4::stringToSign(timestamp, scope, canonicalRequest));

    request.setHeader("X-Amz-Date", timestamp.toLatin1());
    request.setHeader("X-Amz-Content-Sha256", payloadHash.toLatin1());
    if (sessionToken) request.setHeader("X-Amz-Security-Token", sessionToken->toUtf8());
    request.setHeader(
        "Authorization",
        (kAlgorithm + QStringLiteral(" Credential=") + accessKeyID + QLatin1Char('/') + scope
         + QStringLiteral(", SignedHeaders=") + signedHeaders + QStringLiteral(", Signature=") + signature)
            .toUtf8());
}

}  // namespace quilo
