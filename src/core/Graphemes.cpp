#include "core/Graphemes.h"

#include <QTextBoundaryFinder>
#include <algorithm>

namespace quilo {

namespace {
// Letters that no rule of user-perceived characters joins to the letter
// before them or looks back across, of scripts whose breaks follow those
// rules alone: the letters of Latin (ASCII, Latin-1, Latin Extended-A), Greek
// and Cyrillic, and CJK ideographs. Where two of them meet, a character
// always starts, and no break after that place depends on anything before it
// (spaces and punctuation belong to the script before them, so they do not
// count).
bool isPlain(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= 0xc0 && u <= 0x17f && u != 0xd7 && u != 0xf7)
        || (u >= 0x388 && u <= 0x3ce && u != 0x38b && u != 0x38d && u != 0x3a2) || (u >= 0x400 && u <= 0x481)
        || (u >= 0x4e00 && u <= 0x9fff);
}

// The nearest place at or before `position` (inside the text) from which its
// breaks can be found as if the text began there.
qsizetype independentStart(QStringView text, qsizetype position)
{
    for (qsizetype at = position; at > 0; --at)
        if (isPlain(text[at - 1]) && isPlain(text[at])) return at;
    return 0;
}

// The nearest place after `position` up to which the text can be read as if
// it ended there, without changing any break before it: past two plain
// letters, or the text's end. (Where a script's own rules apply, a break can
// depend on what follows it, up to the next letters of another script.)
qsizetype independentEnd(QStringView text, qsizetype position)
{
    for (qsizetype at = position + 1; at + 1 < text.size(); ++at)
        if (isPlain(text[at]) && isPlain(text[at + 1])) return at + 2;
    return text.size();
}
}  // namespace

qsizetype graphemeCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0) ++count;
    return count;
}

qsizetype graphemePrefixLength(QStringView text, qsizetype count)
{
    if (count <= 0) return 0;
    // A generous part first; a character of many marks makes it grow.
    for (qsizetype reach = std::max<qsizetype>(256, count * 4);; reach *= 4) {
        const qsizetype end = reach >= text.size() ? text.size() : independentEnd(text, reach);
        const QStringView part = text.first(end);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, part);
        qsizetype seen = 0;
        qsizetype position = 0;
        while (seen < count) {
            const qsizetype next = finder.toNextBoundary();
            if (next < 0) break;
            position = next;
            ++seen;
        }
        if (end == text.size()) return seen < count ? text.size() : position;
        // A break before the part's end is the text's own; the part's end is not.
        if (seen == count && position < end) return position;
    }
}

QString graphemePrefix(const QString& text, qsizetype count)
{
    if (count <= 0) return {};
    return text.left(graphemePrefixLength(text, count));
}

bool isGraphemeBoundary(QStringView text, qsizetype position)
{
    if (position <= 0 || position >= text.size()) return true;
    const qsizetype start = independentStart(text, position);
    if (start == position) return true;
    const QStringView part = text.sliced(start, independentEnd(text, position) - start);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, part);
    finder.setPosition(position - start);
    return finder.isAtBoundary();
}

}  // namespace quilo
