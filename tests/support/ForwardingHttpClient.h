#pragma once

#include "platform/http/QtHttpClient.h"

#include <QList>
#include <QUrl>

namespace quilo::test {

// Sends every request to a local test server instead of the vendor's fixed
// host, keeping path and query, and remembers the address it was meant for.
// While it lives it is the shared HTTP client.
class ForwardingHttpClient final : public platform::HttpClient {
public:
    explicit ForwardingHttpClient(const QString& targetBaseUrl);
    ~ForwardingHttpClient() override;

    QCoro::Task<std::expected<platform::HttpResponse, platform::HttpError>> send(
        platform::HttpRequest request, CancellationToken cancel, platform::HttpSink sink,
        platform::HttpProgress progress) override;

    // The requests as the adapters built them (before forwarding).
    QList<platform::HttpRequest> requests() const { return m_requests; }
    platform::HttpRequest lastRequest() const
    {
        return m_requests.isEmpty() ? platform::HttpRequest{} : m_requests.last();
    }

private:
    QUrl m_target;
    platform::QtHttpClient m_client;
    QList<platform::HttpRequest> m_requests;
};

// Makes the shared HTTP client a plain client of its own while it lives (for
// tests that talk to the local server directly).
class ScopedHttpClient {
public:
    ScopedHttpClient() { platform::HttpClient::setShared(&m_client); }
    ~ScopedHttpClient() { platform::HttpClient::setShared(nullptr); }

private:
    platform::QtHttpClient m_client;
};

}  // namespace quilo::test
