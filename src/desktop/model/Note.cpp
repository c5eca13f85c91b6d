#include "desktop/model/Note.h"

#include "desktop/model/Recording.h"

#include <QCryptographicHash>

namespace quilo {

Note Note::make(const QString& content, std::optional<QUuid> sourceRecordingId)
{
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

void Note::bindFields(platform::SqliteStatement& s, int first) const
{
    s.bind(first, encodeUuid(id));
    s.bind(first + 1, content);
    s.bind(first + 2, encodeDate(createdAt));
    if (sourceRecordingId) s.bind(first + 3, encodeUuid(*sourceRecordingId)); else s.bindNull(first + 3);
    s.bind(first + 4, contentHash);
}

Note Note::decode(RowDecoder& row)
{
    Note n;
    n.rowId = row.rowId();
    n.id = row.uuid(0);
    n.content = row.text(1);
    n.createdAt = row.date(2);
    n.sourceRecordingId = row.optionalUuid(3);
    n.contentHash = row.text(4);
    return n;
}

}  // namespace quilo
