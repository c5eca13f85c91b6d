/*
 * Ties a recording's file to an object's lifetime: the destructor runs the same discard as an
 * explicit call, and only a successful one is remembered.
 */
#include "desktop/pipeline/TemporaryRecordingLease.h"

namespace quilo {

TemporaryRecordingLease::TemporaryRecordingLease(QString url, RecordingFileManager& fileManager)
    : m_url(std::move(url)), m_fileManager(fileManager)
{}

TemporaryRecordingLease::~TemporaryRecordingLease() { discard(); }

void TemporaryRecordingLease::discard()
{
    if (m_isDiscarded) return;
    if (deleteManagedRecordingFile(m_url, m_fileManager)) m_isDiscarded = true;
}

}  // namespace quilo
