#include "core/Graphemes.h"

#include <QRandomGenerator>
#include <QTextBoundaryFinder>
#include <gtest/gtest.h>

using namespace quilo;

namespace {

// The breaks as the whole text gives them: what the functions that read only
// part of it must agree with.
std::vector<bool> breaksOfWholeText(const QString& text)
{
    std::vector<bool> out(std::size_t(text.size() + 1), false);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = 0; at <= text.size(); ++at) {
        finder.setPosition(at);
        out[std::size_t(at)] = finder.isAtBoundary();
    }
    return out;
}

qsizetype prefixOfWholeText(const QString& text, qsizetype count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype position = 0;
    for (qsizetype seen = 0; seen < count; ++seen) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0) return text.size();
        position = next;
    }
    return position;
}

const QString kFlags = QStringLiteral("\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7");     // two flags
const QString kFamily = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");  // one emoji of three
const QString kMarks = QStringLiteral("e\u0331\u0301\u0302");                          // one letter, three marks
const QString kHangul = QStringLiteral("\u1100\u1161\u11A8\uAC00\u11A8");              // jamo and syllables

}  // namespace

// Reading around a place gives the break the whole text gives, for letters
// joined by marks, flags (pairs counted from the start of their run), emoji
// sequences and Hangul, near the text's start and deep into long texts, with
// plain letters near by and without any for a long way.
TEST(Graphemes, BreaksReadLocallyAgreeWithTheWholeText)
{
    const QString plain = QStringLiteral("plain words ").repeated(200);
    const QString marksOnly = QStringLiteral("\u0915\u094D\u0937").repeated(3000);  // no plain pair for a long way
    const QStringList texts = {
        QStringLiteral("a"),
        kFlags + kFlags.mid(2) + QStringLiteral("x"),  // an odd run of regional indicators
        QStringLiteral("ab") + kFamily + QStringLiteral("cd") + kMarks + QStringLiteral("!"),
        plain + kFlags + kFlags + kFamily + kMarks + kHangul + plain,
        plain + QStringLiteral("\r\n") + kMarks + QStringLiteral("\u00e9\u0301x"),
        marksOnly + QStringLiteral("xy") + kFlags,
        QStringLiteral("\u00c0\u00e9\u0301\u4e2d\u6587\u3042\u0301\uac00\uac01"),
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.left(40).toStdString());
        const std::vector<bool> whole = breaksOfWholeText(text);
        for (qsizetype at = 0; at <= text.size(); ++at)
            ASSERT_EQ(isGraphemeBoundary(text, at), whole[std::size_t(at)]) << "at " << at;
        for (qsizetype count : {0, 1, 2, 3, 5, 100, 101, 250, 1000, 100000})
            ASSERT_EQ(graphemePrefixLength(text, count), prefixOfWholeText(text, count)) << "count " << count;
    }
}

// The same over random texts of the pieces that join or break characters.
TEST(Graphemes, BreaksReadLocallyAgreeOnRandomTexts)
{
    const QStringList pieces = {QStringLiteral("a"),
                                QStringLiteral("b"),
                                QStringLiteral(" "),
                                QStringLiteral("."),
                                QStringLiteral("\u0301"),
                                QStringLiteral("\u200D"),
                                QStringLiteral("\U0001F1E9"),
                                QStringLiteral("\U0001F468"),
                                QStringLiteral("\r"),
                                QStringLiteral("\n"),
                                QStringLiteral("\u1100"),
                                QStringLiteral("\u1161"),
                                QStringLiteral("\uAC00"),
                                QStringLiteral("\u0915\u094D"),
                                QStringLiteral("\u00e9"),
                                QStringLiteral("\uFE0F"),
                                QStringLiteral("\u0e01\u0e33"),
                                QStringLiteral("\u4e2d"),
                                QStringLiteral("\u0928"),
                                QStringLiteral("\u093F"),
                                QStringLiteral("\u094D"),
                                QStringLiteral("\u200C"),
                                QStringLiteral("\u0995\u09CD"),
                                QStringLiteral("\u0e48"),
                                QStringLiteral("\u0600"),
                                QStringLiteral("\t")};
    QRandomGenerator random(47);
    for (int round = 0; round < 100; ++round) {
        QString text;
        while (text.size() < 1500) text += pieces[int(random.bounded(pieces.size()))];
        SCOPED_TRACE(round);
        const std::vector<bool> whole = breaksOfWholeText(text);
        GraphemeBoundaries shared(text);  // windows first, then the whole text once they have read enough
        for (qsizetype at = 1; at < text.size(); ++at) {
            ASSERT_EQ(isGraphemeBoundary(text, at), whole[std::size_t(at)]) << "at " << at;
            ASSERT_EQ(shared.isBoundary(at), whole[std::size_t(at)]) << "at " << at;
        }
        for (qsizetype count = 1; count < 700; count += 7)
            ASSERT_EQ(graphemePrefixLength(text, count), prefixOfWholeText(text, count)) << "count " << count;
    }
}

// However many places of one text are asked about, the answers read it a few
// times at most: words of a script whose letters join with marks (each
// question reads its word), a long run with no gap (read whole once), plain
// text, and Thai phrases.
TEST(Graphemes, QuestionsAboutEveryPlaceReadTheTextAFewTimesAtMost)
{
    const QStringList texts = {
        QStringLiteral("\u0928\u092E\u0938\u094D\u0924\u0947 \u0926\u0941\u0928\u093F\u092F\u093E ").repeated(4000),
        QStringLiteral("\u0915\u094D\u0937\u093F").repeated(10000),
        QStringLiteral("plain words ").repeated(4000),
        QStringLiteral(
            "\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35\u0e04\u0e23\u0e31\u0e1a \u0e1c\u0e21\u0e0a\u0e37\u0e48\u0e2d ")
            .repeated(3000),
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.left(12).toStdString());
        const std::vector<bool> whole = breaksOfWholeText(text);
        GraphemeBoundaries boundaries(text);
        for (qsizetype at = 0; at <= text.size(); ++at)
            ASSERT_EQ(boundaries.isBoundary(at), whole[std::size_t(at)]) << "at " << at;
        EXPECT_LE(boundaries.charactersRead(), 4 * text.size() + 2048);
    }
}

TEST(Graphemes, PrefixAndCountOfUserPerceivedCharacters)
{
    EXPECT_EQ(graphemeCount(kMarks + QStringLiteral("x") + kMarks), 3);
    EXPECT_EQ(graphemePrefix(kMarks + QStringLiteral("xyz"), 2), kMarks + QStringLiteral("x"));
    EXPECT_EQ(graphemePrefix(QStringLiteral("ab"), 5), QStringLiteral("ab"));
    EXPECT_EQ(graphemePrefix(QStringLiteral("ab"), 0), QString());
    // A character of more marks than the first look takes in is not cut.
    const QString heavy = QStringLiteral("a") + QString(QChar(0x301)).repeated(5000) + QStringLiteral("b");
    EXPECT_EQ(graphemePrefixLength(heavy, 1), 5001);
    EXPECT_EQ(graphemePrefixLength(heavy, 2), heavy.size());
}
