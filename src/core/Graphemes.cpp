#include "core/Graphemes.h"

#include <QTextBoundaryFinder>
#include <algorithm>
#include <memory>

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

// How far a question looks for a place to read from or to before it reads the
// whole text.
constexpr qsizetype kReach = 256;
// What the parts read for the questions about one text may come to, past
// which the text is read whole once: a few times its length.
constexpr qsizetype kReadFactor = 3;
constexpr qsizetype kReadAllowance = 4 * kReach;

// The script of a character for the runs Qt reads a text in: Common for
// spaces, punctuation, symbols and marks, which take the script of the run
// they stand in; -1 for half of a pair of surrogates (not looked into).
int scriptOf(QChar c)
{
    if (c.isSurrogate()) return -1;
    const QChar::Script script = c.script();
    return script == QChar::Script_Inherited || script == QChar::Script_Unknown ? int(QChar::Script_Common)
                                                                                : int(script);
}

// Scripts whose breaks Qt tailors over a whole run of the script, the common
// characters after its letters (spaces, emoji) included: the Indic scripts,
// Thai, Lao, Tibetan, Myanmar and Khmer.
bool isTailored(int script)
{
    return (script >= QChar::Script_Devanagari && script <= QChar::Script_Sinhala) || script == QChar::Script_Thai
        || script == QChar::Script_Lao || script == QChar::Script_Tibetan || script == QChar::Script_Myanmar
        || script == QChar::Script_Khmer;
}

// A space, tab or line feed: no rule of user-perceived characters joins
// anything across one (a line feed after a carriage return is part of the
// pair, so it does not count).
bool isGap(QStringView text, qsizetype at)
{
    const char16_t u = text[at].unicode();
    return u == ' ' || u == '\t' || (u == '\n' && (at == 0 || text[at - 1] != QLatin1Char('\r')));
}

// The script of the last letter before `at`, whose run the common characters
// from `at` on belong to in the whole text; -1 when none lies within reach.
int scriptBefore(QStringView text, qsizetype at)
{
    for (qsizetype before = at - 1; before >= 0 && before >= at - kReach; --before) {
        const int script = scriptOf(text[before]);
        if (script != QChar::Script_Common) return script;
    }
    return -1;
}

// Whether a part that starts at a gap after letters of `scriptBefore` reads
// as it does in the whole text. Read alone, the gap belongs to the run of
// the letter after it instead; that changes nothing when the two scripts are
// untailored, or are the same and a letter of its own (not a mark) follows
// the gap, where a tailored script's breaks start afresh.
bool readsAlone(QStringView part, int scriptBefore)
{
    if (scriptBefore < 0 || part.size() < 2 || !part[1].isLetter()) return false;
    const int after = scriptOf(part[1]);
    if (after < 0 || after == QChar::Script_Common) return false;
    return after == scriptBefore || (!isTailored(after) && !isTailored(scriptBefore));
}

// Whether a part from the text's start reads as the whole text does: common
// characters at a text's start belong to the run of its first letter, which
// the part must then hold.
bool startsAlike(QStringView part)
{
    for (QChar c : part) {
        const int script = scriptOf(c);
        if (script != QChar::Script_Common) return script >= 0;
    }
    return false;
}

// The nearest place at or before `position` (inside the text) from which its
// breaks at and after `position` may be found as if the text began there: a
// place between two plain letters (it is a break itself), a gap before
// `position` (see `readsAlone`), or the text's start; -1 when none lies
// within reach.
struct Start {
    qsizetype at;
    bool gap;
};
Start independentStart(QStringView text, qsizetype position)
{
    const qsizetype lowest = std::max<qsizetype>(0, position - kReach);
    for (qsizetype at = position; at > lowest; --at) {
        if (isPlain(text[at - 1]) && isPlain(text[at])) return {at, false};
        if (at < position && isGap(text, at)) return {at, true};
    }
    return {lowest == 0 ? 0 : -1, false};
}

// The nearest place after `position` up to which the text can be read as if
// it ended there, without changing the break at `position`: past two plain
// letters or a gap, or the text's end. (Where a script's own rules apply, a
// break can depend on what follows it, up to the next letters of another
// script or the next gap.) -1 when none lies within reach.
qsizetype independentEnd(QStringView text, qsizetype position, qsizetype reach = kReach)
{
    const qsizetype highest = position + reach >= text.size() ? text.size() : position + reach;
    for (qsizetype at = position + 1; at < highest; ++at) {
        if (isGap(text, at)) return at + 1;
        if (at + 1 < text.size() && isPlain(text[at]) && isPlain(text[at + 1])) return at + 2;
    }
    return highest == text.size() ? text.size() : -1;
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
        const qsizetype end = reach >= text.size() ? text.size() : independentEnd(text, reach, text.size());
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

GraphemeBoundaries::GraphemeBoundaries(QStringView text) : m_text(text) {}

GraphemeBoundaries::~GraphemeBoundaries() = default;

bool GraphemeBoundaries::isBoundary(qsizetype position)
{
    if (position <= 0 || position >= m_text.size()) return true;
    if (!m_whole && m_read <= kReadFactor * m_text.size() + kReadAllowance) {
        const auto [start, gap] = independentStart(m_text, position);
        if (start == position) return true;
        const qsizetype end = start < 0 ? -1 : independentEnd(m_text, position);
        const QStringView part = end < 0 ? QStringView() : m_text.sliced(start, end - start);
        const bool alike = gap ? readsAlone(part, scriptBefore(m_text, start)) : start > 0 || startsAlike(part);
        if (end >= 0 && alike) {
            m_read += part.size();
            // A word's attributes fit on the stack; a longer part has them allocated.
            unsigned char buffer[2 * kReach + 8];
            const bool fits = qsizetype(sizeof buffer) > part.size();
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, part, fits ? buffer : nullptr,
                                       fits ? qsizetype(sizeof buffer) : 0);
            finder.setPosition(position - start);
            return finder.isAtBoundary();
        }
    }
    // No place to read from near by, or so many questions that reading the
    // whole text once is cheaper: every later question is answered from it.
    if (!m_whole) {
        m_whole = std::make_unique<QTextBoundaryFinder>(QTextBoundaryFinder::Grapheme, m_text);
        m_read += m_text.size();
    }
    m_whole->setPosition(position);
    return m_whole->isAtBoundary();
}

bool isGraphemeBoundary(QStringView text, qsizetype position) { return GraphemeBoundaries(text).isBoundary(position); }

}  // namespace quilo
