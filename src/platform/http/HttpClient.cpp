/*
 * Matches header names without regard to case for requests and responses alike, tells which names
 * carry credentials, and picks the client that the program shares, where one set by hand goes
 * before the platform's own.
 */
#include "platform/http/HttpClient.h"

#include "platform/PlatformFactory.h"

namespace quilo::platform {

namespace {
HttpClient* gShared = nullptr;

QByteArray findHeader(const QList<HttpHeader>& headers, const QByteArray& name)
{
    // The first match wins, and a missing header reads the same as one with an empty value.
    for (const HttpHeader& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
    return {};
}
}  // namespace

void HttpRequest::setHeader(const QByteArray& name, const QByteArray& value)
{
    for (HttpHeader& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            h.second = value;
            return;
        }
    }
    headers.append({name, value});
}

QByteArray HttpRequest::header(const QByteArray& name) const { return findHeader(headers, name); }
QByteArray HttpResponse::header(const QByteArray& name) const { return findHeader(headers, name); }

bool HttpClient::isCredentialHeader(const QByteArray& name)
{
    static const QByteArray names[] = {"authorization",       "x-api-key",           "api-key",
                                       "x-goog-api-key",      "proxy-authorization", "cookie",
                                       "x-amz-security-token"};
    for (const QByteArray& n : names)
        if (name.compare(n, Qt::CaseInsensitive) == 0) return true;
    return false;
}

HttpClient& HttpClient::shared()
{
    // A client given to setShared is used until null is set again; it must outlive that time,
    // since only its pointer is kept.
    if (gShared) return *gShared;
    return PlatformFactory::httpClient();
}

void HttpClient::setShared(HttpClient* client) { gShared = client; }

}  // namespace quilo::platform
