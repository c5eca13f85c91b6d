#include "core/Composition.h"

#include <QStringView>
#include <algorithm>

namespace quilo {

namespace {
constexpr qsizetype kPiece = 4096;

// A character that never composes with what comes before it and is never
// reordered past it (canonical combining class 0, NFC quick check "yes"):
// the composed form of a text is that of the part before it followed by that
// of the part from it. Only ranges known to hold such characters alone.
bool startsAPiece(char16_t c)
{
    return c < 0x0300                     // ASCII, Latin-1, Latin Extended-A/B, IPA
        || (c >= 0x3041 && c <= 0x3096)   // hiragana
        || (c >= 0x30A1 && c <= 0x30FA)   // katakana
        || (c >= 0x4E00 && c <= 0x9FFF)   // CJK unified ideographs
        || (c >= 0xAC00 && c <= 0xD7A3);  // Hangul syllables
}
}  // namespace

QString composedText(const QString& text) { return composedText(text, kPiece); }

QString composedText(const QString& text, qsizetype piece)
{
    piece = std::max<qsizetype>(piece, 1);
    if (text.size() <= piece) return text.normalized(QString::NormalizationForm_C);
    QString composed;
    bool changed = false;
    qsizetype from = 0;
    while (from < text.size()) {
        qsizetype to = std::min(text.size(), from + piece);
        while (to < text.size() && !startsAPiece(text.at(to).unicode())) ++to;
        const QString part = text.sliced(from, to - from);
        const QString done = part.normalized(QString::NormalizationForm_C);
        if (!changed && done != part) {
            // The first piece that changes: the ones before it are copied as they were.
            changed = true;
            composed.reserve(text.size());
            composed.append(QStringView(text).first(from));
        }
        if (changed) composed.append(done);
        from = to;
    }
    if (!changed) return text;
    composed.squeeze();
    return composed;
}

}  // namespace quilo
