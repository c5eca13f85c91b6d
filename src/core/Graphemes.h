#pragma once

#include <QString>
#include <QStringView>
#include <memory>

class QTextBoundaryFinder;

namespace quilo {

// Counting and cutting by user-perceived characters (extended grapheme
// clusters), so that a letter with combining marks or an emoji sequence is one
// character and a cut never splits one.
qsizetype graphemeCount(const QString& text);
// The first `count` user-perceived characters (all of `text` when shorter).
QString graphemePrefix(const QString& text, qsizetype count);
// Where the first `count` user-perceived characters end (the text's length
// when it has fewer). Reads only as far into the text as it needs, so the
// start of a text of megabytes costs what the start of a short one does.
qsizetype graphemePrefixLength(QStringView text, qsizetype count);
// Whether a user-perceived character starts (or the text ends) at
// `position`. Reads only the text around it.
bool isGraphemeBoundary(QStringView text, qsizetype position);

// The same questions about many places of one text (which must outlive it):
// each reads the word around its place, and when no place to read from lies
// near by, or the questions have read a few times the text's length, the
// whole text is read once and answers every later question. However many
// places are asked about, the cost stays within a few times the text's length.
class GraphemeBoundaries {
public:
    explicit GraphemeBoundaries(QStringView text);
    ~GraphemeBoundaries();
    GraphemeBoundaries(const GraphemeBoundaries&) = delete;
    GraphemeBoundaries& operator=(const GraphemeBoundaries&) = delete;

    bool isBoundary(qsizetype position);
    // How many characters the questions so far have read.
    qsizetype charactersRead() const { return m_read; }

private:
    QStringView m_text;
    std::unique_ptr<QTextBoundaryFinder> m_whole;
    qsizetype m_read = 0;
};

}  // namespace quilo
