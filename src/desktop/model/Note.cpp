/*
 * Makes notes whose hash is computed from the very content they carry, so texts can be compared by
 * hash alone.
 */
#include "desktop/model/Note.h"

#include "desktop/model/Recording.h"

#include <QCryptographicHash>

namespace quilo {

Note Note::make(const QString& content, std::optional<QUuid> sourceRecordingId)
{
    // rowId stays 0: the note gets its id here but is not stored yet.
    Note n;
    n.id = QUuid::createUuid();
    n.content = content;
    n.createdAt = currentStoreTime();
    n.sourceRecordingId = sourceRecordingId;
    n.contentHash = hash(content);
    return n;
}

QString Note::hash(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString Note::preview() const { return recordPreview(content); }

}  // namespace quilo
