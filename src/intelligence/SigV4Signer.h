#pragma once

#include "platform/http/HttpClient.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

namespace quilo {

// The unreserved characters of URI encoding; everything else is written as
// "%XX" (upper-case hex) of its UTF-8 bytes.
QString sigV4PercentEncode(const QString& text);

// Signs a POST with AWS Signature Version 4 ("AWS4-HMAC-SHA256"), in place.
// `path` is the request path as sent (already percent-encoded once). A request
// without URL or host is left unsigned.
void sigV4Sign(platform::HttpRequest& request, const QString& path, const QByteArray& body, const QString& region,
               const QString& service, const QString& accessKeyID, const QString& secretAccessKey,
               const std::optional<QString>& sessionToken, const QDateTime& date);

// The steps of the signature, exposed so that each can be checked on its own.
namespace SigV4 {
QByteArray sha256(const QByteArray& data);
QByteArray hmacSha256(const QByteArray& key, const QByteArray& message);
QString hex(const QByteArray& bytes);
QString timestamp(const QDateTime& date);  // yyyyMMdd'T'HHmmss'Z' in UTC
QString dateStamp(const QDateTime& date);  // yyyyMMdd in UTC
QByteArray signingKey(const QString& secretAccessKey, const QString& dateStamp, const QString& region,
                      const QString& service);
QString canonicalURI(const QString& path);
// The host as signed: with its port when the URL names a non-default one.
QString signedHost(const QUrl& url);
QString stringToSign(const QString& timestamp, const QString& credentialScope, const QString& canonicalRequest);
QString signature(const QByteArray& signingKey, const QString& stringToSign);
}  // namespace SigV4

}  // namespace quilo
