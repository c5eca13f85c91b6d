#pragma once

#include "desktop/pipeline/TemporaryRecordings.h"

#include <QString>

namespace quilo {

// Owns one finished recording and deletes it when discarded or destroyed,
// whichever comes first. A failed deletion is tried again at destruction.
class TemporaryRecordingLease {
public:
    explicit TemporaryRecordingLease(QString url,
                                     RecordingFileManager& fileManager = RecordingFileManager::defaultManager());
    ~TemporaryRecordingLease();
    TemporaryRecordingLease(const TemporaryRecordingLease&) = delete;
    TemporaryRecordingLease& operator=(const TemporaryRecordingLease&) = delete;

    void discard();

    const QString& url() const { return m_url; }
    bool isDiscarded() const { return m_isDiscarded; }

private:
    QString m_url;
    RecordingFileManager& m_fileManager;
    bool m_isDiscarded = false;
};

}  // namespace quilo
