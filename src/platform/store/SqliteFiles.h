#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <atomic>
#include <optional>
#include <vector>

struct sqlite3;
struct sqlite3_file;

// What SQLite keeps in a database's files, read as SQLite reads them: the
// file's header and pages, the write-ahead log's header and frames, and the
// index of that log in the shared memory. The library's guard decides from
// these whether the files at the library's path still hold what its
// connection committed. Everything is read through handles SQLite opened:
// closing a descriptor of one's own would drop every lock the process holds
// on the file (POSIX locks belong to the process and the file).
namespace quilo::platform::sqlitefiles {

constexpr qsizetype kHeaderSize = 100;
constexpr qsizetype kUserVersionOffset = 60;
// The write-ahead log: a header (its format, page size, checkpoint count,
// salts and checksum), then frames of one page each behind a header of
// their own (the page, the database's size at a commit, the salts, and the
// checksum of the log up to that frame).
constexpr qsizetype kLogHeaderSize = 32;
constexpr qsizetype kFrameHeaderSize = 24;
// The shared memory begins with SQLite's index of the log: its header twice
// (a reader that finds the two unlike reads again, as SQLite does), then
// what the checkpoints did, the count of frames in the file first.
constexpr qsizetype kIndexBytes = 136;

quint32 bigEndian(const char* bytes);
quint32 bigEndian(const QByteArray& bytes, qsizetype at);

// The connection's own handles of its file and of its write-ahead log.
sqlite3_file* mainFileOf(sqlite3* db);
sqlite3_file* logFileOf(sqlite3* db);

// `size` bytes at `offset`, read through a handle SQLite opened; none unless
// they are all there.
std::optional<QByteArray> readAt(sqlite3_file* file, qint64 offset, qsizetype size);
// The file's first bytes: empty when it is shorter than a header; none when
// it cannot be read.
std::optional<QByteArray> headerOf(sqlite3_file* file);
bool isDatabaseHeader(const QByteArray& header);
qint32 userVersionOf(const QByteArray& header);
// The page size a database header gives.
quint32 pageSizeOf(const QByteArray& header);
// Whether the change counter of `now` is behind that of `then`: SQLite never
// takes it back.
bool countedBack(const QByteArray& now, const QByteArray& then);
// The header of the write-ahead log; empty while it holds none (or none is open).
QByteArray logHeaderOf(sqlite3* db);

// SQLite's index of the log, as the shared memory holds it.
struct LogIndex {
    quint32 changes = 0;    // counts the transactions committed into the log, whoever wrote them
    quint32 lastFrame = 0;  // the log's last committed frame
    quint32 databasePages = 0;
    quint32 pageSize = 0;
    QByteArray salts;         // as the log's header has them
    QByteArray lastChecksum;  // of the last frame, as the log has it
    quint32 backfilled = 0;   // frames already in the file
    bool pending() const { return lastFrame > backfilled; }
    bool operator==(const LogIndex&) const = default;
};
enum class IndexRead { read, unset, unmapped };
// Through the connection's own mapping of the shared memory (`file` is its
// database file's handle).
IndexRead readIndex(sqlite3_file* file, LogIndex& index);

// Whether the log still holds `index`'s frames: the last one, with its salts
// and the checksum that closes the chain from the log's header.
bool logHolds(sqlite3_file* log, const LogIndex& index);

// Whether no checkpoint is under way: SQLite's checkpoint lock is free (taken
// and given back at once, so that a checkpoint that starts meanwhile waits
// a moment at most). False as well when the shared memory is not mapped.
bool noCheckpointUnderWay(sqlite3_file* file);

// What a page holds, in a few bytes: pages of the same bytes have the same
// digest, and a page changed by anything has another (but by chance).
using PageDigest = quint64;
PageDigest digestOfPage(const char* bytes, qsizetype size);

// The pages of a database file, each by its digest (the last one may be
// short, on a file that is not a whole number of pages).
struct FilePages {
    quint32 pageSize = 0;
    qint64 size = 0;
    std::vector<PageDigest> pages;
    bool operator==(const FilePages&) const = default;
};
// Every page of the file behind `file`, read through it; none when it cannot
// be read whole.
// Every page of the file behind `file`, read through it; none when it cannot
// be read whole, or when `stop` is set meanwhile.
std::optional<FilePages> pagesOf(sqlite3_file* file, quint32 pageSize, const std::atomic<bool>* stop = nullptr);

// One frame of the log: the page it holds, the database's size in pages when
// it closes a commit (0 otherwise), and the digest of the page it holds.
struct Frame {
    quint32 page = 0;
    quint32 commitPages = 0;
    PageDigest digest = 0;
};
// Frames `first` to `last` (counted from 1) of the log, as long as each
// carries the log's salts `salts`; none when any cannot be read or is not of
// this log.
std::optional<std::vector<Frame>> framesOf(sqlite3_file* log, const QByteArray& salts, quint32 pageSize, quint32 first,
                                           quint32 last);

// The file as it must be once a checkpoint has copied `frames` into the
// file that was `before`: the pages they hold, the last of each page the
// frames hold, and, when `cutTo` is set, the file cut or grown to that many
// pages as a checkpoint that copied a whole log leaves it.
FilePages afterCheckpoint(const FilePages& before, const std::vector<Frame>& frames, std::optional<quint32> cutTo);

// Whether two handles' files hold the same bytes, page by page.
bool sameBytes(sqlite3_file* one, sqlite3_file* other);

}  // namespace quilo::platform::sqlitefiles
