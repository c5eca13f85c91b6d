/*
 * Looks at a database file, its write-ahead log and the log's index through SQLite's own file
 * handles, running no SQL, and boils them down to values that can be compared. The handles come
 * from an open connection; the index read from shared memory says how far the log counts and under
 * which salts. Those numbers then guide the check of the log's last frame and the reading of
 * frames, while pages and frames become digests from which the result of a checkpoint is worked
 * out beforehand. Nothing is kept between calls, and a read that fails gives no partial result.
 */
#include "platform/store/SqliteFiles.h"

#include <QHashFunctions>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <sched.h>
#include <sqlite3.h>

namespace quilo::platform::sqlitefiles {

namespace {
constexpr char kFormatName[] = "SQLite format 3";  // with its terminating zero: 16 bytes
constexpr qsizetype kIndexHeaderSize = 48;
// Right behind the two copies of the index header, 48 bytes each.
constexpr qsizetype kBackfilledOffset = 96;
constexpr int kIndexRegionSize = 32 * 1024;  // SQLite maps it in pieces of this size
constexpr qsizetype kChangeCounterOffset = 24;
constexpr qsizetype kPageSizeOffset = 16;
// The locks of the shared memory, as SQLite numbers them.
constexpr int kCheckpointLock = 1;
// Files are read in pieces of about this size.
constexpr qsizetype kChunk = 256 * 1024;

// The handle stays the connection's: it must not be closed here, nor used once the connection is
// gone. A handle without methods is a file that is not open, and counts as none.
sqlite3_file* fileOf(sqlite3* db, int control)
{
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", control, &file) != SQLITE_OK || file == nullptr || file->pMethods == nullptr)
        return nullptr;
    return file;
}

// The index keeps its checksums as numbers in the machine's byte order, the log as big-endian
// bytes. Brought to the log's form (0x01020304 becomes 01 02 03 04), the two can be compared
// directly.
QByteArray bigEndianBytes(quint32 value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return QByteArray(bytes, 4);
}

bool fileSize(sqlite3_file* file, qint64& size)
{
    sqlite3_int64 bytes = 0;
    if (file == nullptr || file->pMethods->xFileSize == nullptr || file->pMethods->xFileSize(file, &bytes) != SQLITE_OK)
        return false;
    size = bytes;
    return true;
}

// Every page of `file` in turn, read in pieces of many pages; false when any
// cannot be read.
template <typename EachPage>
bool forEachPage(sqlite3_file* file, quint32 pageSize, qint64 size, const std::atomic<bool>* stop, EachPage&& each)
{
    if (file == nullptr || file->pMethods->xRead == nullptr || pageSize == 0) return false;
    // Whole pages only, so that none straddles two pieces: 64 pages of 4096 bytes, 4 of 65536.
    const qsizetype pagesAChunk = std::max<qsizetype>(1, kChunk / pageSize);
    QByteArray chunk(pagesAChunk * pageSize, '\0');
    for (qint64 at = 0; at < size; at += chunk.size()) {
        if (stop != nullptr && stop->load()) return false;
        const int length = int(std::min<qint64>(chunk.size(), size - at));
        // A file that shrank since its size was taken reads short and ends here. `each` has then
        // already seen the earlier pages, so the caller must discard what it gathered.
        if (file->pMethods->xRead(file, chunk.data(), length, at) != SQLITE_OK) return false;
        for (qsizetype offset = 0; offset < length; offset += pageSize)
            each(chunk.constData() + offset, std::min<qsizetype>(pageSize, length - offset));
    }
    return true;
}
}  // namespace

quint32 bigEndian(const char* bytes)
{
    // Where char is signed, a byte such as 0xff would otherwise widen to 0xffffffff and overwrite
    // its neighbours.
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | quint32(b[3]);
}

quint32 bigEndian(const QByteArray& bytes, qsizetype at) { return bigEndian(bytes.constData() + at); }

sqlite3_file* mainFileOf(sqlite3* db) { return fileOf(db, SQLITE_FCNTL_FILE_POINTER); }
sqlite3_file* logFileOf(sqlite3* db) { return fileOf(db, SQLITE_FCNTL_JOURNAL_POINTER); }

// All or nothing: a short read counts as a failure too, so a result always has the full `size`.
std::optional<QByteArray> readAt(sqlite3_file* file, qint64 offset, qsizetype size)
{
    if (file == nullptr || file->pMethods->xRead == nullptr) return std::nullopt;
    QByteArray bytes(size, '\0');
    if (file->pMethods->xRead(file, bytes.data(), int(size), offset) != SQLITE_OK) return std::nullopt;
    return bytes;
}

// Keeps two cases apart: empty bytes for a file shorter than a header, as a new database is, and
// none for a file that could not be read.
std::optional<QByteArray> headerOf(sqlite3_file* file)
{
    if (file == nullptr || file->pMethods->xRead == nullptr) return std::nullopt;
    QByteArray header(kHeaderSize, '\0');
    const int rc = file->pMethods->xRead(file, header.data(), int(kHeaderSize), 0);
    if (rc == SQLITE_IOERR_SHORT_READ) return QByteArray();
    if (rc != SQLITE_OK) return std::nullopt;
    return header;
}

bool isDatabaseHeader(const QByteArray& header)
{
    return header.size() == kHeaderSize && std::memcmp(header.constData(), kFormatName, sizeof kFormatName) == 0;
}

qint32 userVersionOf(const QByteArray& header)
{
    return header.size() < kUserVersionOffset + 4 ? 0 : qint32(bigEndian(header, kUserVersionOffset));
}

quint32 pageSizeOf(const QByteArray& header)
{
    if (header.size() < kPageSizeOffset + 2) return 0;
    const auto* b = reinterpret_cast<const unsigned char*>(header.constData() + kPageSizeOffset);
    const quint32 size = quint32(b[0]) << 8 | b[1];
    // 65536 does not fit the two bytes, so the format stores it as 1.
    return size == 1 ? 65536 : size;
}

bool countedBack(const QByteArray& now, const QByteArray& then)
{
    if (now.size() < kChangeCounterOffset + 4 || then.size() < kChangeCounterOffset + 4) return false;
    // The sign of the wrapped difference allows for a counter that overflows: from 7 to 5 gives
    // -2, counted back; from 0xffffffff to 2 gives 3, counted on.
    return qint32(bigEndian(now, kChangeCounterOffset) - bigEndian(then, kChangeCounterOffset)) < 0;
}

QByteArray logHeaderOf(sqlite3* db) { return readAt(logFileOf(db), 0, kLogHeaderSize).value_or(QByteArray()); }

// `index` is filled in only when the result is `read`; otherwise it stays as the caller passed it.
IndexRead readIndex(sqlite3_file* file, LogIndex& index)
{
    // The version comes first: methods of version 1 end before the shared memory members, which
    // must not even be looked at.
    if (file == nullptr || file->pMethods->iVersion < 2 || file->pMethods->xShmMap == nullptr)
        return IndexRead::unmapped;
    volatile void* region = nullptr;
    // The 0 asks not to extend the memory. A region not allocated yet then leaves the pointer null
    // although the call succeeds, hence both tests.
    if (file->pMethods->xShmMap(file, 0, kIndexRegionSize, 0, &region) != SQLITE_OK || region == nullptr)
        return IndexRead::unmapped;
    const auto* shared = static_cast<const volatile unsigned char*>(region);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // As SQLite reads it: the first copy, then the second, which a writer
        // writes before the first.
        unsigned char bytes[kIndexBytes];
        for (qsizetype i = 0; i < kIndexHeaderSize; ++i) bytes[i] = shared[i];
        // Keeps the second copy from being read before the first; only in that order does a write
        // under way show as two unequal copies.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        for (qsizetype i = kIndexHeaderSize; i < kIndexBytes; ++i) bytes[i] = shared[i];
        if (std::memcmp(bytes, bytes + kIndexHeaderSize, kIndexHeaderSize) != 0) {
            ::sched_yield();  // being written: read again
            continue;
        }
        // One that was never set or fails its checksum is built again from
        // the log by SQLite at the next read.
        if (bytes[12] == 0) return IndexRead::unset;
        quint32 words[kIndexHeaderSize / 4];
        std::memcpy(words, bytes, sizeof words);
        // SQLite's running checksum over the first ten words, taken in pairs and wrapping at 32
        // bits; the last two words hold the expected result. Words 1, 2, 3, 4 give 1 and 3 after
        // the first pair, 7 and 14 after the second.
        quint32 first = 0, second = 0;
        for (int i = 0; i < 10; i += 2) {
            first += words[i] + second;
            second += words[i + 1] + first;
        }
        if (first != words[10] || second != words[11]) return IndexRead::unset;
        quint16 pageSize = 0;
        std::memcpy(&pageSize, bytes + 14, sizeof pageSize);
        index.changes = words[2];
        // Sixteen bits again have no room for 65536, stored as 1: the mask leaves 0 and the low
        // bit becomes 65536. 4096 passes through unchanged.
        index.pageSize = (pageSize & 0xfe00u) + (quint32(pageSize & 1u) << 16);
        index.lastFrame = words[4];
        index.databasePages = words[5];
        index.lastChecksum = bigEndianBytes(words[6]) + bigEndianBytes(words[7]);
        index.salts = QByteArray(reinterpret_cast<const char*>(bytes) + 32, 8);
        // Outside both copies and their checksum, because a checkpoint moves it on without
        // rewriting the header.
        std::memcpy(&index.backfilled, bytes + kBackfilledOffset, sizeof index.backfilled);
        return IndexRead::read;
    }
    return IndexRead::unset;
}

bool logHolds(sqlite3_file* log, const LogIndex& index)
{
    // An index that counts on no frames asks nothing of the log, which may even be absent.
    if (index.lastFrame == 0) return true;
    if (index.pageSize == 0) return false;
    const auto header = readAt(log, 0, kLogHeaderSize);
    // Frames count from 1. With the format's 32-byte log header and 24-byte frame headers, frame 3
    // of 4096-byte pages starts at 32 + 2 * 4120 = 8272.
    const auto frame = readAt(log, kLogHeaderSize + qint64(index.lastFrame - 1) * (kFrameHeaderSize + index.pageSize),
                              kFrameHeaderSize);
    // The last frame's header stands for those before it, since each frame's checksum carries on
    // from the one before. The page bytes are not summed again here.
    return header && frame && header->mid(16, 8) == index.salts && frame->mid(8, 8) == index.salts
        && frame->mid(16, 8) == index.lastChecksum && bigEndian(*frame, 4) == index.databasePages;
}

// Tries the lock a checkpoint holds and gives it back at once, so the answer is true of that
// moment only. False also covers shared memory that cannot be mapped or locked.
bool noCheckpointUnderWay(sqlite3_file* file)
{
    if (file == nullptr || file->pMethods->iVersion < 2 || file->pMethods->xShmMap == nullptr
        || file->pMethods->xShmLock == nullptr)
        return false;
    // The lock is taken only on a mapped shared memory.
    volatile void* region = nullptr;
    if (file->pMethods->xShmMap(file, 0, kIndexRegionSize, 0, &region) != SQLITE_OK || region == nullptr) return false;
    if (file->pMethods->xShmLock(file, kCheckpointLock, 1, SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE) != SQLITE_OK)
        return false;
    file->pMethods->xShmLock(file, kCheckpointLock, 1, SQLITE_SHM_UNLOCK | SQLITE_SHM_EXCLUSIVE);
    return true;
}

// For comparing in memory, not for storing: Qt does not promise the same hash from one version to
// the next.
PageDigest digestOfPage(const char* bytes, qsizetype size)
{
    // Two seeds make a chance match of a changed page as unlikely as one of
    // 2^64 twice over.
    return PageDigest(qHashBits(bytes, size_t(size), 0x51u)) ^ (PageDigest(qHashBits(bytes, size_t(size), 0x9du)) << 1);
}

std::optional<FilePages> pagesOf(sqlite3_file* file, quint32 pageSize, const std::atomic<bool>* stop)
{
    FilePages pages;
    pages.pageSize = pageSize;
    if (pageSize == 0 || !fileSize(file, pages.size)) return std::nullopt;
    // Rounded up, as a file may end within a page: 10000 bytes make three pages of 4096, the last
    // digested from its 1808 bytes.
    pages.pages.reserve(std::size_t((pages.size + pageSize - 1) / pageSize));
    const bool read = forEachPage(file, pageSize, pages.size, stop, [&](const char* bytes, qsizetype size) {
        pages.pages.push_back(digestOfPage(bytes, size));
    });
    if (!read) return std::nullopt;
    return pages;
}

// Frames `first` to `last`, both included and counted from 1. An empty range succeeds even without
// a log.
std::optional<std::vector<Frame>> framesOf(sqlite3_file* log, const QByteArray& salts, quint32 pageSize, quint32 first,
                                           quint32 last)
{
    std::vector<Frame> frames;
    if (first > last) return frames;
    if (log == nullptr || pageSize == 0) return std::nullopt;
    frames.reserve(last - first + 1);
    const qint64 frameSize = kFrameHeaderSize + qint64(pageSize);
    QByteArray frame(frameSize, '\0');
    for (quint32 number = first; number <= last; ++number) {
        const qint64 at = kLogHeaderSize + qint64(number - 1) * frameSize;
        if (log->pMethods->xRead(log, frame.data(), int(frameSize), at) != SQLITE_OK) return std::nullopt;
        // Other salts mark a frame left over from before the log was begun again; one of them
        // voids the whole range.
        if (frame.mid(8, 8) != salts) return std::nullopt;
        frames.push_back({bigEndian(frame, 0), bigEndian(frame, 4),
                          digestOfPage(frame.constData() + kFrameHeaderSize, qsizetype(pageSize))});
    }
    return frames;
}

// Pages as a checkpoint of `frames` would leave them. With three pages before and frames for pages
// 2, 5 and 2, page 2 takes the third frame's digest, page 4 is unknown and the file has five
// pages; `cutTo` 4 then drops page 5.
FilePages afterCheckpoint(const FilePages& before, const std::vector<Frame>& frames, std::optional<quint32> cutTo)
{
    FilePages after = before;
    // A page no frame holds and the file did not have reads as nothing.
    constexpr PageDigest kUnknown = 0;
    // In log order, so that the latest frame of a page wins.
    for (const Frame& frame : frames) {
        if (frame.page == 0) continue;
        if (after.pages.size() < frame.page) after.pages.resize(frame.page, kUnknown);
        after.pages[frame.page - 1] = frame.digest;
    }
    // Only after all frames are in: an earlier one may hold a page beyond the final size and would
    // grow the list again.
    if (cutTo) after.pages.resize(*cutTo, kUnknown);
    after.size = std::max<qint64>(after.size, qint64(after.pages.size()) * after.pageSize);
    if (cutTo) after.size = qint64(*cutTo) * after.pageSize;
    return after;
}

// A read that fails counts as a difference; two empty files are the same.
bool sameBytes(sqlite3_file* one, sqlite3_file* other)
{
    qint64 size = 0, otherSize = 0;
    if (!fileSize(one, size) || !fileSize(other, otherSize) || size != otherSize) return false;
    if (one->pMethods->xRead == nullptr || other->pMethods->xRead == nullptr) return false;
    QByteArray mine(kChunk, '\0');
    QByteArray theirs(kChunk, '\0');
    for (qint64 at = 0; at < size; at += kChunk) {
        // The last piece may be shorter, and only its length is compared, since the buffers still
        // hold the previous piece behind it.
        const int length = int(std::min<qint64>(kChunk, size - at));
        if (one->pMethods->xRead(one, mine.data(), length, at) != SQLITE_OK
            || other->pMethods->xRead(other, theirs.data(), length, at) != SQLITE_OK
            || std::memcmp(mine.constData(), theirs.constData(), std::size_t(length)) != 0)
            return false;
    }
    return true;
}

}  // namespace quilo::platform::sqlitefiles
