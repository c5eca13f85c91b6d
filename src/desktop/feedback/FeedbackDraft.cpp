/*
 * Builds the mailto link for feedback, encoding subject and message separately before joining
 * them.
 */
#include "desktop/feedback/FeedbackDraft.h"

namespace quilo {

QByteArray FeedbackDraft::encodeHeaderValue(const QString& text)
{
    // Unreserved characters and the "some-delims" of a mailto header value stay.
    static const QByteArray kKeep = QByteArrayLiteral("-._~!$'()*+,;:@");
    // "a&b é" becomes "a%26b%20%C3%A9", so an ampersand in the message cannot start a new header
    // field.
    return text.toUtf8().toPercentEncoding(kKeep);
}

QUrl FeedbackDraft::mailtoUrl(const QString& supportEmail, const QString& message)
{
    const QByteArray encoded = QByteArrayLiteral("mailto:") + supportEmail.toUtf8() + QByteArrayLiteral("?subject=")
        + encodeHeaderValue(QString::fromLatin1(kSubject)) + QByteArrayLiteral("&body=") + encodeHeaderValue(message);
    // The bytes are already percent-encoded, so fromEncoded keeps "%26" from being encoded again.
    return QUrl::fromEncoded(encoded, QUrl::StrictMode);
}

}  // namespace quilo
