/*
 * Turns the outcome of a connection test into the text shown to the user. Messages from the
 * network or the provider pass through an address filter that copies the text piece by piece and
 * cleans each web address on the way, while the other listed kinds map to fixed interface texts.
 */
#include "desktop/ai/ConnectionTestMessage.h"

#include "desktop/text/Strings.h"

#include <QRegularExpression>
#include <QUrl>

namespace quilo {

QString withoutAddressSecrets(const QString& text)
{
    static const QRegularExpression address(QStringLiteral(R"([A-Za-z][A-Za-z0-9+.\-]*://[^\s"'<>]+)"));
    QString out;
    qsizetype last = 0;
    auto it = address.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        out += text.mid(last, match.capturedStart() - last);
        QString found = match.captured();
        // Everything from the query on goes; the user info before the host goes too.
        if (const qsizetype q = found.indexOf(QLatin1Char('?')); q >= 0) found.truncate(q);
        const qsizetype schemeEnd = found.indexOf(QStringLiteral("://")) + 3;
        const qsizetype pathStart = found.indexOf(QLatin1Char('/'), schemeEnd);
        // The search runs backwards from the path, so an '@' inside the path stays; without a
        // path, -1 starts it at the last character.
        const qsizetype at = found.lastIndexOf(QLatin1Char('@'), pathStart < 0 ? -1 : pathStart);
        if (at >= schemeEnd && (pathStart < 0 || at < pathStart)) found.remove(schemeEnd, at + 1 - schemeEnd);
        out += found;
        last = match.capturedEnd();
    }
    out += text.mid(last);
    return out;
}

QString connectionTestMessage(const ConnectionTest& result)
{
    using K = ConnectionTest::Kind;
    switch (result.kind) {
    case K::network:
    case K::providerError: return withoutAddressSecrets(result.message);
    case K::ok: return uiText("ai_test_ok");
    case K::invalidCredentials: return uiText("ai_invalid_credentials");
    case K::modelUnavailable: return uiText("ai_model_unavailable");
    case K::rateLimited: return uiText("ai_rate_limited");
    }
    return result.message;
}

}  // namespace quilo
