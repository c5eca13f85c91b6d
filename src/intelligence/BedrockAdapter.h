#pragma once

#include "intelligence/LLMAdapter.h"

namespace quilo {

// Amazon Bedrock's Converse operation, signed with Signature Version 4 from the
// user's access key pair.
class BedrockAdapter final : public LLMAdapter {
public:
    BedrockAdapter(QString region, QString accessKeyID, QString secretAccessKey, QString modelID);
    static const VendorDescription& description();

    QCoro::Task<LLMResult> generate(QString system, QString user, CancellationToken cancel = {}) const override;
    QCoro::Task<ConnectionTest> testConnection(CancellationToken cancel = {}) const override;

    // The signed request for a JSON body; none when the region or model cannot
    // form a Bedrock address.
    std::optional<platform::HttpRequest> makeRequest(const QJsonObject& body, std::chrono::milliseconds timeout) const;
    static std::optional<QString> parseResponse(const QByteArray& body);
    // A region goes into the host name, so it must look like one.
    static bool isValidRegion(const QString& region);

    const QString& region() const { return m_region; }
    const QString& accessKeyID() const { return m_accessKeyID; }
    const QString& secretAccessKey() const { return m_secretAccessKey; }
    const QString& modelID() const { return m_modelID; }

private:
    QString m_region, m_accessKeyID, m_secretAccessKey, m_modelID;
};

}  // namespace quilo
