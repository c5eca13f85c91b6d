#pragma once

#include "platform/http/HttpClient.h"

class QNetworkAccessManager;

namespace quilo::platform {

// QNetworkAccessManager backend. Redirects are handled here, not by Qt, whose
// policies would re-send every header to the new host.
class QtHttpClient final : public HttpClient {
public:
    QtHttpClient();
    ~QtHttpClient() override;

    QCoro::Task<std::expected<HttpResponse, HttpError>> send(HttpRequest request, CancellationToken cancel = {},
                                                             HttpSink sink = {}, HttpProgress progress = {}) override;

    static constexpr int kMaxRedirects = 10;

private:
    QNetworkAccessManager* m_manager;
};

}  // namespace quilo::platform
