#pragma once

#include "desktop/model/StoreTypes.h"

namespace quilo {

// One saved note. Its content is never edited, so `contentHash` always matches it.
struct Note {
    static constexpr ModelKind kind = ModelKind::note;

    qint64 rowId = 0;
    QUuid id;
    QString content;
    QDateTime createdAt;
    std::optional<QUuid> sourceRecordingId;
    QString contentHash;

    static Note make(const QString& content, std::optional<QUuid> sourceRecordingId = std::nullopt);

    // The MD5 digest of the text's UTF-8 bytes, as 32 lower-case hex digits;
    // equal hashes are how the library recognises a text that is already a note.
    static QString hash(const QString& text);

    QString preview() const;

    friend bool operator==(const Note&, const Note&) = default;
};

}  // namespace quilo
