/*
 * Checks that a feedback message put into a mailto link comes out again character for character.
 * Each sample goes through mailtoUrl, and the helper then takes the encoded query apart by hand,
 * so the result does not depend on Qt's own query parser.
 */
#include "desktop/feedback/FeedbackDraft.h"

#include <QUrlQuery>
#include <gtest/gtest.h>

using quilo::FeedbackDraft;

namespace {
// Reads a header value back the way a mail program does: split on '&' and
// '=', then percent-decode.
QString header(const QUrl& url, const QString& name)
{
    const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    for (const QByteArray& pair : query.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        if (pair.left(eq) == name.toLatin1())
            return QString::fromUtf8(QByteArray::fromPercentEncoding(pair.mid(eq + 1)));
    }
    return QStringLiteral("<missing>");
}
}  // namespace

TEST(FeedbackDraft, MessagesReachTheBodyWhole)
{
    const QString messages[] = {
        QStringLiteral("a & b = c? #1 at 100% + more"),
        QStringLiteral("  leading and trailing  \n\nsecond paragraph\r\n"),
        QStringLiteral("Grüße, 日本語, emoji 🎙️"),
        QStringLiteral("&body=injected&cc=someone@evil.example"),
    };
    for (const QString& message : messages) {
        SCOPED_TRACE(message.toStdString());
        const QUrl url = FeedbackDraft::mailtoUrl(QStringLiteral("feedback@quilo.example"), message);
        ASSERT_TRUE(url.isValid());
        EXPECT_EQ(url.scheme(), QStringLiteral("mailto"));
        EXPECT_EQ(url.path(), QStringLiteral("feedback@quilo.example"));
        EXPECT_EQ(header(url, QStringLiteral("subject")), QStringLiteral("Quilo Feedback"));
        EXPECT_EQ(header(url, QStringLiteral("body")), message);
        // One raw ampersand separates subject and body. The last sample holds two of its own, so a
        // count of 3 would mean they had gone through unencoded and started headers of their own.
        EXPECT_EQ(url.query(QUrl::FullyEncoded).count(QLatin1Char('&')), 1);
        EXPECT_FALSE(url.toEncoded().contains(' '));
    }
}
