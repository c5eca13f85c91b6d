#include "core/Composition.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace quilo;

namespace {

// Pieces of text whose composed form depends on what stands next to them:
// marks that compose with the letter before them, marks that are reordered,
// Hangul jamo, a nukta letter that decomposes, vowel signs of two parts,
// characters that decompose for good, and plain letters, spaces and Han.
const QStringList kFragments{
    QStringLiteral("e"),
    QStringLiteral("\u0301"),
    QStringLiteral("a\u0323\u0302"),
    QStringLiteral("a\u0302\u0323"),
    QStringLiteral("\u0323"),
    QStringLiteral("\u1100"),
    QStringLiteral("\u1161"),
    QStringLiteral("\u11A8"),
    QStringLiteral("\uAC00"),
    QStringLiteral("\u0915"),
    QStringLiteral("\u093C"),
    QStringLiteral("\u0958"),
    QStringLiteral("\u09C7"),
    QStringLiteral("\u09BE"),
    QStringLiteral("\u09CB"),
    QStringLiteral("\u09A1\u09BC"),
    QStringLiteral("\u0B47"),
    QStringLiteral("\u0B3E"),
    QStringLiteral("\u304B"),
    QStringLiteral("\u3099"),
    QStringLiteral("\u212B"),
    QStringLiteral("\u0344"),
    QStringLiteral("\U0001D15E"),
    QStringLiteral(" "),
    QStringLiteral("x"),
    QStringLiteral("\u4E2D"),
    QStringLiteral("\u00C5"),
    QStringLiteral("\u30AB"),
    QStringLiteral("\n"),
    QStringLiteral("\u0627\u0653"),
};

QString randomText(QRandomGenerator& random, int fragments)
{
    QString text;
    for (int i = 0; i < fragments; ++i) text += kFragments[qsizetype(random.bounded(int(kFragments.size())))];
    return text;
}

}  // namespace

// Composed piece by piece, the text is what composing it whole gives, wherever
// the pieces end: before a mark, inside a run of marks, between jamo.
TEST(Composition, PieceByPieceIsTheWholeTextComposed)
{
    QRandomGenerator random(20261216);
    for (int round = 0; round < 300; ++round) {
        const QString text = randomText(random, 1 + int(random.bounded(120)));
        const QString whole = text.normalized(QString::NormalizationForm_C);
        for (qsizetype piece : {1, 2, 3, 5, 8, 13, 4096}) {
            ASSERT_EQ(composedText(text, piece), whole)
                << "piece " << piece << ", text " << qPrintable(QString::fromLatin1(text.toUtf8().toHex(' ')));
        }
    }
}

TEST(Composition, AComposedTextComesBackShared)
{
    QString text;
    for (int i = 0; i < 3000; ++i) text += QStringLiteral("\u09AC\u09BE\u0982\u09B2\u09BE \u0939\u093F\u0902 ");
    ASSERT_GT(text.size(), 4096);
    EXPECT_TRUE(composedText(text).isSharedWith(text));
    EXPECT_TRUE(composedText(text, 7).isSharedWith(text));

    // One decomposed letter near the end: the rest is copied as it was.
    QString late = text + QStringLiteral("e\u0301");
    const QString composed = composedText(late, 64);
    EXPECT_EQ(composed, text + QStringLiteral("\u00E9"));
    EXPECT_FALSE(composed.isSharedWith(late));
}
