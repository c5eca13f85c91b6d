/*
 * Installs itself as the shared HTTP client for its lifetime and hands each request to a real
 * client once its scheme, host and port are replaced by the target's.
 */
#include "support/ForwardingHttpClient.h"

namespace quilo::test {

ForwardingHttpClient::ForwardingHttpClient(const QString& targetBaseUrl) : m_target(targetBaseUrl)
{
    platform::HttpClient::setShared(this);
}

ForwardingHttpClient::~ForwardingHttpClient() { platform::HttpClient::setShared(nullptr); }

QCoro::Task<std::expected<platform::HttpResponse, platform::HttpError>> ForwardingHttpClient::send(
    platform::HttpRequest request, CancellationToken cancel, platform::HttpSink sink, platform::HttpProgress progress)
{
    // Recorded before the rewrite, so a test sees the original address.
    m_requests.append(request);
    QUrl url = request.url;
    url.setScheme(m_target.scheme());
    url.setHost(m_target.host());
    url.setPort(m_target.port());
    request.url = url;
    co_return co_await m_client.send(std::move(request), std::move(cancel), std::move(sink), std::move(progress));
}

}  // namespace quilo::test
