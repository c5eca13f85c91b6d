#include "desktop/model/ModelContext.h"

#include "core/Log.h"
#include "core/Paths.h"
#include "desktop/model/AppSettings.h"
#include "desktop/model/Correction.h"
#include "desktop/model/Note.h"
#include "desktop/model/RecordCodec.h"
#include "desktop/model/Recording.h"
#include "desktop/model/Rule.h"
#include "desktop/model/SaveApart.h"
#include "desktop/model/Snippet.h"
#include "desktop/model/StoreHealthCheck.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace quilo {

namespace {
StoreError stoppedRead() { return {StoreError::Kind::database, QStringLiteral("the read was stopped")}; }

// For the log: where what the library held was kept.
QString keptLine(const StoreError& why)
{
    switch (why.kept) {
    case StoreError::Kept::copy: return QStringLiteral("; what it held is kept in %1").arg(why.keptCopy);
    case StoreError::Kept::inLibrary: return QStringLiteral("; what was saved until now stays in the library's files");
    case StoreError::Kept::lostSinceLastWrite:
        return QStringLiteral("; what had not yet reached the library file was in the side files replaced");
    case StoreError::Kept::lostSinceStart:
        return QStringLiteral("; no copy holds what was saved since the program started");
    case StoreError::Kept::notSaid: break;
    }
    return {};
}
}  // namespace

ModelContext::ModelContext(platform::SqliteDatabase& database, int schemaVersion, QObject* parent)
    : QObject(parent), m_database(database), m_schemaVersion(schemaVersion)
{}

std::optional<StoreError> ModelContext::libraryFileLooked(bool mayDefer)
{
    if (m_overwritten) return m_overwritten;
    using Kind = platform::SqliteDatabase::FileInPlace::Kind;
    using Look = platform::SqliteDatabase::Look;
    const auto isLibrary = [this](const platform::SqliteDatabase::FileInPlace& there) {
        return there.userVersion >= 1 && there.userVersion <= m_schemaVersion;
    };
    platform::SqliteDatabase::FileInPlace there = m_database.fileInPlace(mayDefer ? Look::mayDefer : Look::decide);
    // A file that is no library by its header: what its pages tell is
    // waited for, so that nothing of the library's is left beside it.
    if (mayDefer && there.kind == Kind::same && !isLibrary(there)) there = m_database.fileInPlace(Look::decide);
    const QString path = m_database.path();
    if (there.sideFilesRemade)
        log(LogCategory::app)
            .error(
                "ModelContext: the -wal or -shm file beside the library file {} was removed or moved away while "
                "the program ran; everything saved was put into the library file, which goes on with new ones",
                path);
    // Only the library's own file, holding something else now, is lost to
    // the connection. One moved or removed (with or without something else
    // at its name) is still whole behind it: read on, and saved as below.
    if (there.kind != Kind::overwritten && there.kind != Kind::sideFilesReplaced
        && (there.kind != Kind::same || isLibrary(there)))
        return std::nullopt;
    StoreError why = there.kind == Kind::sideFilesReplaced
        ? StoreError{StoreError::Kind::database,
                     QStringLiteral("another program replaced its write-ahead log (-wal) or shared memory (-shm)"),
                     StoreError::Cause::foreignSideFiles}
        : StoreError{StoreError::Kind::database, QStringLiteral("another file was copied over it"),
                     StoreError::Cause::notALibrary};
    if (there.kind == Kind::sideFilesReplaced) {
        // The library's file is the connection's own: what it holds stays,
        // and so does the log beside it while that holds what was saved.
        why.kept = there.committed == platform::SqliteDatabase::FileInPlace::Committed::allKept
            ? StoreError::Kept::inLibrary
            : StoreError::Kept::lostSinceLastWrite;
    } else {
        // What the connection had saved is kept apart before its log goes.
        keepApart(why, StoreError::Kept::lostSinceStart);
    }
    // What the connection still holds of the library (pages in its cache and
    // log) must never reach that file: not at a checkpoint, not as it closes,
    // not at the next start, which would read the log left beside it.
    m_database.letGoOfFile();
    StoreError error = why;
    error.message = (there.kind == Kind::sideFilesReplaced
                         ? QStringLiteral("the files beside the library file %1 were changed while the program ran: %2")
                         : QStringLiteral("the library file %1 was overwritten while the program ran: %2"))
                        .arg(path, why.message);
    error.lostFile = path;
    m_overwritten = error;
    log(LogCategory::app)
        .error("ModelContext: {}; nothing more is read from it or written to it{}", error, keptLine(why));
    Q_EMIT storeFileLost(path, why);
    return m_overwritten;
}

void ModelContext::keepApart(StoreError& why, StoreError::Kept otherwise)
{
    const QString folder =
        QFileInfo(m_database.path()).absolutePath() + QLatin1Char('/') + QLatin1String(StoreHealthCheck::kBackupFolder);
    // The copies made at the starts, newest first (their names sort by time).
    QStringList copies;
    for (const QString& name :
         QDir(folder).entryList({QStringLiteral("*.store")}, QDir::Files, QDir::Name | QDir::Reversed))
        copies << folder + QLatin1Char('/') + name;
    // A file written over in place leaves the library's log, which holds
    // only what was saved since such a copy.
    if (copies.isEmpty() && !m_database.fileIsGone()) {
        why.kept = otherwise;
        return;
    }
    if (auto made = Paths::ensurePrivateDir(folder); !made) {
        why.kept = otherwise;
        log(LogCategory::app).error("ModelContext: no copy of the library could be kept: {}", made.error());
        return;
    }
    const QString stamp = QDateTime::currentDateTime().toString(QLatin1String(StoreHealthCheck::kBackupStampPattern));
    for (int attempt = 1; attempt <= 9; ++attempt) {
        const QString target = folder + QStringLiteral("/kept_") + stamp
            + (attempt == 1 ? QString() : QStringLiteral("-%1").arg(attempt)) + QStringLiteral(".sqlite");
        if (QFileInfo::exists(target)) continue;
        auto kept = m_database.keepCommitted(target, copies);
        if (kept) {
            why.kept = StoreError::Kept::copy;
            why.keptCopy = target;
            return;
        }
        log(LogCategory::app).error("ModelContext: no copy of the library could be kept: {}", storeError(kept.error()));
        break;
    }
    why.kept = otherwise;
}

void ModelContext::keepBeforeClosing()
{
    // A file put in the library's place while the program ran, with no save
    // since to find it: the library the connection still holds goes with it
    // as it closes, unless it is kept apart now.
    if (m_overwritten || m_keptAtClose || !m_keptCopy.isEmpty()
        || m_database.fileInPlace().kind != platform::SqliteDatabase::FileInPlace::Kind::replaced)
        return;
    m_keptAtClose = true;
    StoreError why;
    keepApart(why, StoreError::Kept::notSaid);
    if (why.kept == StoreError::Kept::copy)
        log(LogCategory::app)
            .error(
                "ModelContext: another file stands in the place of the library file {}; what the library held is "
                "kept in {}",
                m_database.path(), why.keptCopy);
}

StoreResult<platform::SqliteStatement> ModelContext::selectAll(ModelKind kind)
{
    auto statement = m_database.prepare(tableSchema(kind, m_schemaVersion).selectSql());
    if (!statement) return std::unexpected(storeError(statement.error()));
    return std::move(*statement);
}

void ModelContext::logSkippedRow(ModelKind kind, qint64 rowId, const StoreError& failure)
{
    // Lists fetch again after every save: one line per damaged row is enough.
    if (m_skippedRows.contains({int(kind), rowId})) return;
    m_skippedRows.insert({int(kind), rowId});
    // The message names the table, the row and the column, never what it holds.
    log(LogCategory::app)
        .error("Store: left out an unreadable row of {} ({})", pub(modelName(kind)), pub(failure.message));
}

qint64 ModelContext::allocateRowId(ModelKind kind)
{
    // Row ids are never reused within a run, even after a failed save, so a
    // dropped insert cannot collide with a later one.
    qint64& last = m_lastRowId[std::size_t(kind)];
    // Files another program changed are not read (that would write into
    // their shared memory); the save that follows fails anyway.
    if (libraryFileOverwritten()) return ++last;
    const auto stored = m_database.queryInt64(
        QStringLiteral("SELECT coalesce(max(row_id), 0) FROM %1").arg(QLatin1String(tableSchema(kind).table)));
    if (stored) last = std::max(last, *stored);
    return ++last;
}

void ModelContext::addPending(Pending pending)
{
    const auto samePendingRow = [&](const Pending& p) {
        return p.kind == pending.kind && p.rowId == pending.rowId
            && (p.operation == Operation::insert || p.operation == Operation::update);
    };
    if (pending.operation == Operation::update) {
        // A change of a row that waits for its insert or an earlier change replaces that value.
        const auto it = std::find_if(m_pending.begin(), m_pending.end(), samePendingRow);
        if (it != m_pending.end()) {
            it->bindFields = std::move(pending.bindFields);
            return;
        }
    } else if (pending.operation == Operation::remove) {
        const bool wasInserted = std::any_of(m_pending.begin(), m_pending.end(), [&](const Pending& p) {
            return p.kind == pending.kind && p.rowId == pending.rowId && p.operation == Operation::insert;
        });
        std::erase_if(m_pending, samePendingRow);
        if (wasInserted) return;  // never stored: nothing to delete
    }
    m_pending.push_back(std::move(pending));
}

void ModelContext::removeAllRows(ModelKind kind)
{
    std::erase_if(m_pending, [kind](const Pending& p) { return p.kind == kind; });
    m_pending.push_back({Operation::removeAll, kind, 0, {}});
}

StoreResult<void> ModelContext::apply(const Pending& pending)
{
    const TableSchema& schema = tableSchema(pending.kind, m_schemaVersion);
    QString sql;
    switch (pending.operation) {
    case Operation::insert: sql = schema.insertSql(); break;
    case Operation::update: sql = schema.updateSql(); break;
    case Operation::remove: sql = schema.deleteSql(); break;
    case Operation::removeAll: sql = schema.deleteAllSql(); break;
    }
    auto statement = m_database.prepare(sql);
    if (!statement) return std::unexpected(storeError(statement.error()));
    const int fieldCount = int(schema.columns.size());
    switch (pending.operation) {
    case Operation::insert:
        statement->bind(1, pending.rowId);
        pending.bindFields(*statement, 2);
        break;
    case Operation::update:
        pending.bindFields(*statement, 1);
        statement->bind(fieldCount + 1, pending.rowId);
        break;
    case Operation::remove: statement->bind(1, pending.rowId); break;
    case Operation::removeAll: break;
    }
    if (auto done = statement->run(); !done) return std::unexpected(storeError(done.error()));
    if (pending.operation == Operation::update && m_database.changes() == 0) {
        return std::unexpected(StoreError{
            StoreError::Kind::missingRow,
            QStringLiteral("%1 row %2 is no longer stored").arg(QLatin1String(schema.table)).arg(pending.rowId)});
    }
    return {};
}

StoreResult<void> ModelContext::save()
{
    auto saved = saveChanges();
    if (!saved) Q_EMIT saveFailed(saved.error());
    return saved;
}

StoreResult<void> ModelContext::saveChanges()
{
    if (m_pending.empty()) return {};
    // Whatever happens, these changes leave the context: a failed save must not
    // make every later save fail, or flush them unexpectedly.
    const std::vector<Pending> pending = std::exchange(m_pending, {});
    if (auto overwritten = libraryFileOverwritten()) return std::unexpected(*overwritten);

    // A file removed while the program runs takes every later save with it,
    // unseen: the connection writes on into a file nobody can reach. It is
    // put back first, from the connection, which still holds all of it.
    if (m_database.fileIsGone()) {
        const QString path = m_database.path();
        if (auto restored = m_database.restoreFile(); !restored) {
            StoreError why = storeError(restored.error());
            // Whatever stands at the library's name now is not the library.
            const QFileInfo there(path);
            if (there.isDir()) {
                why.cause = StoreError::Cause::folderInPlace;
                why.message = QStringLiteral("a folder now stands in its place");
            } else if (there.exists() || there.isSymLink()) {
                why.cause = StoreError::Cause::notALibrary;
            }
            // What the connection holds is the library as saved until now:
            // kept apart once, as it cannot go back where it was.
            if (m_keptCopy.isEmpty()) {
                keepApart(why, StoreError::Kept::notSaid);
                if (why.kept == StoreError::Kept::copy) m_keptCopy = why.keptCopy;
            } else {
                why.kept = StoreError::Kept::copy;
                why.keptCopy = m_keptCopy;
            }
            StoreError error = why;
            error.message =
                QStringLiteral("the library file %1 is gone and could not be written again: %2").arg(path, why.message);
            error.lostFile = path;
            log(LogCategory::app).error("ModelContext: {}{}", error, keptLine(why));
            Q_EMIT storeFileLost(path, why);
            return std::unexpected(error);
        }
        log(LogCategory::app)
            .error("ModelContext: the library file {} was gone; written again from the open library", path);
        Q_EMIT storeFileRestored(path);
    }

    auto transaction = platform::SqliteTransaction::begin(m_database);
    if (!transaction) return std::unexpected(storeError(transaction.error()));
    std::array<bool, kAllModelKinds.size()> touched{};
    std::array<bool, kAllModelKinds.size()> allDeleted{};
    std::array<QList<qint64>, kAllModelKinds.size()> written;
    for (const Pending& change : pending) {
        if (auto applied = apply(change); !applied) return std::unexpected(applied.error());  // rolls back
        const auto kind = std::size_t(change.kind);
        touched[kind] = true;
        if (change.operation == Operation::removeAll)
            allDeleted[kind] = true;
        else
            written[kind].append(change.rowId);
    }
    if (auto committed = transaction->commit(); !committed) return std::unexpected(storeError(committed.error()));

    for (ModelKind kind : kAllModelKinds) {
        const auto k = std::size_t(kind);
        if (!touched[k]) continue;
        Q_EMIT rowsSaved(kind, written[k], allDeleted[k]);
        Q_EMIT modelChanged(kind);
    }
    return {};
}

QString ModelContext::storePath() const { return m_database.path(); }

qint64 ModelContext::pagesRead() const { return m_database.pagesRead(); }

template <PersistentModel T>
StoreResult<QList<T>> ModelContext::fetchApart(const QString& storePath, int schemaVersion,
                                               const FetchDescriptor<T>& descriptor)
{
    auto database = platform::SqliteDatabase::open(storePath, platform::SqliteDatabase::OpenMode::readOnly);
    if (!database) return std::unexpected(storeError(database.error()));
    ModelContext apart(**database, schemaVersion);
    return apart.fetch(descriptor);
}

std::optional<qint64> ModelContext::storeVersion()
{
    // What was read before stays as it was: there is nothing to read again.
    if (libraryFileOverwrittenForRead()) return m_storeVersion;
    const auto version = m_database.queryInt64(QStringLiteral("PRAGMA data_version"));
    m_storeVersion = version ? std::optional<qint64>(*version) : std::nullopt;
    return m_storeVersion;
}

template <PersistentModel T>
StoreResult<QList<T>> ModelContext::fetchEach(const QList<qint64>& rowIds, const FetchDescriptor<T>& descriptor)
{
    const TableSchema& schema = tableSchema(T::kind, m_schemaVersion);
    auto statement = m_database.prepare(schema.selectRowSql());
    if (!statement) return std::unexpected(storeError(statement.error()));
    QList<T> rows;
    for (qint64 rowId : rowIds) {
        if (descriptor.limit && rows.size() >= *descriptor.limit) break;
        if (descriptor.stopRequested && descriptor.stopRequested()) return std::unexpected(stoppedRead());
        if (auto reset = statement->reset(); !reset) return std::unexpected(storeError(reset.error()));
        statement->bind(1, rowId);
        auto hasRow = statement->step();
        if (!hasRow) return std::unexpected(storeError(hasRow.error()));
        if (!*hasRow) continue;  // no longer stored
        RowDecoder decoder(*statement, schema);
        T record = RecordCodec<T>::decode(decoder);
        if (auto failure = decoder.failure()) {
            if (!descriptor.skipUndecodable) return std::unexpected(*failure);
            logSkippedRow(T::kind, rowId, *failure);
            continue;
        }
        if (!descriptor.predicate || descriptor.predicate(record)) rows.append(std::move(record));
    }
    return rows;
}

template <PersistentModel T>
StoreResult<QList<T>> ModelContext::fetchRows(const QList<qint64>& rowIds)
{
    if (auto overwritten = libraryFileOverwrittenForRead()) return std::unexpected(*overwritten);
    return fetchEach<T>(rowIds, FetchDescriptor<T>{.skipUndecodable = true});
}

template <PersistentModel T>
StoreResult<QList<T>> ModelContext::fetchNewestFirst(const FetchDescriptor<T>& descriptor)
{
    if constexpr (requires(const T& record) { record.createdAt; }) {
        FetchDescriptor<T> inStoreOrder = descriptor;
        inStoreOrder.newestFirst = false;
        inStoreOrder.sortBy = {};
        if (!descriptor.limit) {
            // Every row: one pass over the table and a sort here cost less
            // than a lookup per row. Store order breaks the ties, as below.
            inStoreOrder.limit.reset();
            auto rows = fetch(inStoreOrder);
            if (rows)
                std::stable_sort(rows->begin(), rows->end(),
                                 [](const T& a, const T& b) { return a.createdAt > b.createdAt; });
            return rows;
        }
        // The order alone first, so the sort never carries a row's text; then
        // the rows one by one until enough are kept.
        auto order = m_database.prepare(QStringLiteral("SELECT row_id FROM %1 ORDER BY created_at DESC, row_id")
                                            .arg(QLatin1String(tableSchema(T::kind).table)));
        if (!order) return std::unexpected(storeError(order.error()));
        QList<qint64> rowIds;
        while (true) {
            if (descriptor.stopRequested && descriptor.stopRequested()) return std::unexpected(stoppedRead());
            auto hasRow = order->step();
            if (!hasRow) return std::unexpected(storeError(hasRow.error()));
            if (!*hasRow) break;
            rowIds.append(order->columnInt64(0));
        }
        // The order took a pass over the whole table.
        m_database.releaseCache();
        return fetchEach(rowIds, inStoreOrder);
    } else {
        FetchDescriptor<T> inStoreOrder = descriptor;
        inStoreOrder.newestFirst = false;
        return fetch(inStoreOrder);
    }
}

template <PersistentModel T>
StoreResult<QList<T>> ModelContext::fetch(const FetchDescriptor<T>& descriptor)
{
    if (auto overwritten = libraryFileOverwrittenForRead()) return std::unexpected(*overwritten);
    if (descriptor.newestFirst) return fetchNewestFirst(descriptor);
    auto statement = selectAll(T::kind);
    if (!statement) return std::unexpected(statement.error());
    const TableSchema& schema = tableSchema(T::kind, m_schemaVersion);
    QList<T> rows;
    while (true) {
        if (descriptor.stopRequested && descriptor.stopRequested()) return std::unexpected(stoppedRead());
        auto hasRow = statement->step();
        if (!hasRow) return std::unexpected(storeError(hasRow.error()));
        if (!*hasRow) break;
        RowDecoder decoder(*statement, schema);
        T record = RecordCodec<T>::decode(decoder);
        if (auto failure = decoder.failure()) {
            if (!descriptor.skipUndecodable) return std::unexpected(*failure);
            logSkippedRow(T::kind, decoder.rowId(), *failure);
            continue;
        }
        if (!descriptor.predicate || descriptor.predicate(record)) rows.append(std::move(record));
    }
    m_database.releaseCache();
    if (descriptor.sortBy) std::stable_sort(rows.begin(), rows.end(), descriptor.sortBy);
    if (descriptor.limit && rows.size() > *descriptor.limit) rows.resize(std::max<qsizetype>(0, *descriptor.limit));
    return rows;
}

template <PersistentModel T>
void ModelContext::insert(T& record)
{
    record.rowId = allocateRowId(T::kind);
    const T copy = record;
    const TableSchema* schema = &tableSchema(T::kind, m_schemaVersion);
    addPending({Operation::insert, T::kind, record.rowId, [copy, schema](platform::SqliteStatement& s, int first) {
                    RecordCodec<T>::bind(copy, s, first, *schema);
                }});
}

template <PersistentModel T>
void ModelContext::update(const T& record)
{
    if (record.rowId <= 0) return;  // never inserted: nothing stored to change
    const T copy = record;
    const TableSchema* schema = &tableSchema(T::kind, m_schemaVersion);
    addPending({Operation::update, T::kind, record.rowId, [copy, schema](platform::SqliteStatement& s, int first) {
                    RecordCodec<T>::bind(copy, s, first, *schema);
                }});
}

template <PersistentModel T>
void ModelContext::remove(const T& record)
{
    if (record.rowId <= 0) return;
    addPending({Operation::remove, T::kind, record.rowId, {}});
}

template <PersistentModel T>
void ModelContext::removeAll()
{
    removeAllRows(T::kind);
}

// The six records the templates serve; a seventh needs its line here and its
// codec, or it does not link.
#define QUILO_STORE_RECORD(T)                                                                                   \
    template StoreResult<QList<T>> ModelContext::fetch<T>(const FetchDescriptor<T>&);                           \
    template StoreResult<QList<T>> ModelContext::fetchApart<T>(const QString&, int, const FetchDescriptor<T>&); \
    template StoreResult<QList<T>> ModelContext::fetchRows<T>(const QList<qint64>&);                            \
    template void ModelContext::insert<T>(T&);                                                                  \
    template void ModelContext::update<T>(const T&);                                                            \
    template void ModelContext::remove<T>(const T&);                                                            \
    template void ModelContext::removeAll<T>();
QUILO_STORE_RECORD(Recording)
QUILO_STORE_RECORD(Note)
QUILO_STORE_RECORD(Rule)
QUILO_STORE_RECORD(Correction)
QUILO_STORE_RECORD(Snippet)
QUILO_STORE_RECORD(AppSettings)
#undef QUILO_STORE_RECORD

StoreResult<void> saveOrLog(ModelContext& context, LogCategory category, const char* failureLine)
{
    auto saved = context.save();
    if (!saved) log(category).error(failureLine, saved.error());
    return saved;
}

StoreResult<void> saveApart(ModelContext& context, const std::function<void(ModelContext&)>& change)
{
    const bool othersPending = context.hasChanges();
    change(context);
    auto saved = context.save();
    if (!saved && othersPending) {
        // Changes someone else left unsaved failed the whole save and are gone
        // now; these rows must not share their fate.
        context.rollback();
        change(context);
        saved = context.save();
    }
    // Nothing of a failed save may linger to be flushed by a later, unrelated one.
    if (!saved) context.rollback();
    return saved;
}

void ModelContext::rollback() { m_pending.clear(); }

}  // namespace quilo
