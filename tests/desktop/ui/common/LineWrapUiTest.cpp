// The one line-wrapping helper behind the library rows, the panel's messages
// and the connection pill: lines as the layout breaks them, never more than
// asked for, the last one taking what is left and ending in an ellipsis.
#include "desktop/ui/common/Widgets.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <gtest/gtest.h>

using namespace quilo::ui;

namespace {

const QChar kEllipsis(0x2026);

QFont testFont()
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(13);
    return font;
}

}  // namespace

TEST(LineWrap, LinesAreCutToTheLimitAndFitTheWidth)
{
    const QFont font = testFont();
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(QStringLiteral("wwwwwwwwwwwwwwww"));
    const QString many = QStringLiteral(
        "one two three four five six seven eight nine ten eleven twelve thirteen "
        "fourteen fifteen sixteen seventeen eighteen nineteen twenty");
    struct Case {
        const char* name;
        QString text;
        int maxLines;
        qsizetype lines;
        bool leftOver;
        bool ellipsis;
    };
    const Case cases[] = {
        {"empty text is one empty line", QString(), 2, 1, false, false},
        {"a short text is one line", QStringLiteral("short"), 2, 1, false, false},
        {"a long text is cut to two lines", many, 2, 2, true, true},
        {"a long text is cut to three lines", many, 3, 3, true, true},
        {"no limit below one line", many, 0, 1, true, true},
        {"line breaks start new lines", QStringLiteral("a\nb\nc\nd"), 3, 3, true, false},
        {"a word longer than the width breaks anywhere", QString(200, QLatin1Char('x')), 2, 2, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool leftOver = !c.leftOver;
        const QStringList lines = wrapToLines(c.text, font, width, c.maxLines, &leftOver);
        EXPECT_EQ(lines.size(), c.lines);
        EXPECT_EQ(leftOver, c.leftOver);
        EXPECT_EQ(lines.last().endsWith(kEllipsis), c.ellipsis) << lines.last().toStdString();
        for (const QString& line : lines) {
            EXPECT_LE(metrics.horizontalAdvance(line), width + 1) << line.toStdString();
            EXPECT_FALSE(line.contains(QChar::LineSeparator));
            EXPECT_FALSE(line.contains(QLatin1Char('\n')));
        }
    }
    // A text that had to give up lines keeps its last one as the rest, not the next line alone.
    const QStringList cut = wrapToLines(QStringLiteral("a\nb\nc\nd"), font, width, 3);
    EXPECT_EQ(cut.last(), QStringLiteral("c d"));
}

TEST(LineWrap, ElidingKeepsAFittingTextAsWritten)
{
    const QFont font = testFont();
    const int width = QFontMetrics(font).horizontalAdvance(QStringLiteral("wwwwwwwwwwwwwwww"));
    const QString fits = QStringLiteral("first\nsecond");
    EXPECT_EQ(elideToLines(fits, font, width, 2), fits);
    const QString cut = elideToLines(QStringLiteral("first\nsecond\nthird"), font, width, 2);
    EXPECT_EQ(cut, QStringLiteral("first\nsecond third"));
}
