#include "desktop/model/LibraryIndex.h"

#include "core/Composition.h"
#include "core/FreeMemory.h"
#include "core/Log.h"
#include "desktop/model/NewestFirst.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QScopedValueRollback>
#include <QSet>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <memory>

namespace quilo {

namespace {
template <typename T>
LibraryItem itemOf(const T& record)
{
    // Already composed text (almost every text) is shared, not copied. A text
    // with marks that might compose (a nukta in Devanagari) is composed anew,
    // often to the same characters: then the one copy serves both.
    QString composed = composedText(record.content);
    if (!composed.isSharedWith(record.content)) {
        if (composed == record.content)
            composed = record.content;
        else
            composed.squeeze();
    }
    return {record.rowId, record.id, record.createdAt, record.content, std::move(composed)};
}

// The library's reads have threads of their own: on a machine that gives the
// program one core, the shared pool has a single thread, and whatever else
// waits for it would wait for a year of dictations to be read. When the
// program quits, a read under way stops at its next row: the pool is waited
// for as the application goes, and a quit must not wait for a whole year.
struct LibraryReaders {
    QThreadPool* pool = nullptr;
    std::shared_ptr<std::atomic<bool>> stopping;
};

LibraryReaders libraryReaders()
{
    static QPointer<QThreadPool> pool;
    static std::shared_ptr<std::atomic<bool>> stopping;
    if (!pool) {
        QCoreApplication* application = QCoreApplication::instance();
        stopping = std::make_shared<std::atomic<bool>>(false);
        // Made before the pool, so gone (and the reads told) before the pool waits for them.
        auto* stopper = new QObject(application);
        QObject::connect(stopper, &QObject::destroyed, [flag = stopping] { flag->store(true); });
        QObject::connect(application, &QCoreApplication::aboutToQuit, stopper,
                         [flag = stopping] { flag->store(true); });
        pool = new QThreadPool(application);
        pool->setMaxThreadCount(2);
        pool->setObjectName(QStringLiteral("LibraryIndex readers"));
    }
    return {pool, stopping};
}

// Frees lists a read replaced beside the main thread: a year of dictations
// takes a while to free, and a key may be waiting.
template <typename T>
void freeApart(QList<T> rows, QList<LibraryItem> items)
{
    if (rows.isEmpty() && items.isEmpty()) return;
    libraryReaders().pool->start([rows = std::move(rows), items = std::move(items)]() mutable {
        rows = {};
        items = {};
    });
}

template <typename T>
FetchDescriptor<T> everyRow();
template <>
FetchDescriptor<Recording> everyRow<Recording>()
{
    return newestRecordingsFirst();
}
template <>
FetchDescriptor<Note> everyRow<Note>()
{
    return newestNotesFirst();
}
}  // namespace

template <typename T>
LibraryIndex<T>& LibraryIndex<T>::of(ModelContext& context)
{
    for (QObject* child : context.children())
        if (auto* index = dynamic_cast<LibraryIndex*>(child)) return *index;
    return *new LibraryIndex(context, false);
}

template <typename T>
LibraryIndex<T>& LibraryIndex<T>::loadApart(ModelContext& context)
{
    for (QObject* child : context.children())
        if (auto* index = dynamic_cast<LibraryIndex*>(child)) return *index;
    return *new LibraryIndex(context, true);
}

template <typename T>
LibraryIndex<T>::LibraryIndex(ModelContext& context, bool apart) : LibraryIndexBase(&context), m_context(context)
{
    connect(&context, &ModelContext::rowsSaved, this,
            [this](ModelKind kind, const QList<qint64>& rowIds, bool cleared) {
                if (kind != T::kind) return;
                if (m_reading) {
                    // Read again once the rows are there: the read may have
                    // begun before this save or after it.
                    m_writtenWhileLoading += rowIds;
                    m_clearedWhileLoading = m_clearedWhileLoading || cleared;
                    // The rows listed meanwhile show the save at once.
                    if (!m_loading && !m_error) followSave(rowIds, cleared);
                    return;
                }
                if (m_error || m_context.storeVersion() != m_storeVersion) {
                    // Someone else wrote too: the rows listed show this save
                    // now, and everything is read again beside the main thread.
                    if (!m_error) followSave(rowIds, cleared);
                    readAgainApart();
                } else if (!followSave(rowIds, cleared)) {
                    readAgainApart();
                }
            });
    if (apart) {
        m_loading = true;
        startLoadApart();
    } else {
        load();
    }
}

template <typename T>
void LibraryIndex<T>::startLoadApart()
{
    m_reading = true;
    m_storeVersion = m_context.storeVersion();
    const QString path = m_context.storePath();
    const int schemaVersion = m_context.schemaVersion();
    QPointer<LibraryIndex> self(this);
    const LibraryReaders readers = libraryReaders();
    readers.pool->start([self, path, schemaVersion, stopping = readers.stopping] {
        QElapsedTimer timer;
        timer.start();
        FetchDescriptor<T> descriptor = everyRow<T>();
        descriptor.stopRequested = [stopping] { return stopping->load(); };
        auto rows = ModelContext::fetchApart<T>(path, schemaVersion, descriptor);
        QList<LibraryItem> items;
        if (rows) {
            // Read row by row, the list grew by doubling: its spare room would stay for good.
            rows->squeeze();
            items.reserve(rows->size());
            for (const T& row : std::as_const(*rows)) {
                if (stopping->load()) return;
                items.append(itemOf(row));
            }
            log(LogCategory::app)
                .info("LibraryIndex: read {} {} rows in {} ms", pub(qint64(rows->size())), pub(modelName(T::kind)),
                      pub(timer.elapsed()));
        }
        if (stopping->load()) return;
        // To the main thread, where `self` is looked at: the index may have gone meanwhile.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, rows = std::move(rows), items = std::move(items)]() mutable {
                if (self) self->loadedApart(std::move(rows), std::move(items));
            },
            Qt::QueuedConnection);
    });
}

template <typename T>
void LibraryIndex<T>::loadedApart(StoreResult<QList<T>> rows, QList<LibraryItem> items)
{
    m_reading = false;
    const QList<qint64> written = std::exchange(m_writtenWhileLoading, {});
    const bool again = std::exchange(m_readAgain, false);
    if (std::exchange(m_clearedWhileLoading, false)) {
        // Every row was deleted meanwhile, perhaps after the read passed them:
        // what it gives may list some of them. The rows listed already show
        // the deletion; read them all again.
        startLoadApart();
        return;
    }
    const std::optional<StoreError> before = m_error;
    if (!rows || m_context.libraryFileOverwrittenForRead()) {
        // Read again here: a refusal shows as the lists always showed it
        // (and a file that is no longer the library is not listed).
        load();
    } else {
        freeApart(std::exchange(m_rows, std::move(*rows)), std::exchange(m_items, std::move(items)));
        m_error.reset();
        // What was saved while the rows were read, whether the read saw it or not.
        if (!written.isEmpty() && !applyWritten(written)) load();
    }
    if (again) startLoadApart();
    const bool first = std::exchange(m_loading, false);
    if (!first && before && m_error && before->message == m_error->message) return;
    {
        const QScopedValueRollback telling(m_telling, true);
        Q_EMIT changed({});
    }
    // Reading row by row and sorting left as much again freed.
    releaseFreeMemorySoon();
}

void preloadLibrary(ModelContext& context)
{
    RecordingIndex::loadApart(context);
    NoteIndex::loadApart(context);
}

template <typename T>
void LibraryIndex<T>::sync()
{
    if (m_telling || m_loading) return;
    if (m_reading) {
        // Written again since the read under way began, perhaps after it passed those rows.
        if (m_context.storeVersion() != m_storeVersion) m_readAgain = true;
        return;
    }
    if (!m_error && m_context.storeVersion() == m_storeVersion) return;
    readAgainApart();
}

template <typename T>
void LibraryIndex<T>::reloadAndTell()
{
    const std::optional<StoreError> before = m_error;
    load();
    if (before && m_error && before->message == m_error->message) return;
    const QScopedValueRollback telling(m_telling, true);
    Q_EMIT changed({});
}

template <typename T>
void LibraryIndex<T>::readAgainApart()
{
    if (m_reading) {
        m_readAgain = true;
    } else if (m_context.libraryFileOverwrittenForRead()) {
        // Refused for good: the refusal costs nothing to read here, and
        // another file at the library's place is not to be listed.
        reloadAndTell();
    } else {
        startLoadApart();
    }
}

template <typename T>
const T* LibraryIndex<T>::find(const QUuid& id) const
{
    const auto it = std::find_if(m_rows.begin(), m_rows.end(), [&id](const T& row) { return row.id == id; });
    return it == m_rows.end() ? nullptr : &*it;
}

template <typename T>
void LibraryIndex<T>::load()
{
    m_storeVersion = m_context.storeVersion();
    auto rows = m_context.fetch(everyRow<T>());
    m_items.clear();
    if (!rows) {
        m_rows.clear();
        m_error = rows.error();
        return;
    }
    m_rows = std::move(*rows);
    // Read row by row, the list grew by doubling: its spare room would stay for good.
    m_rows.squeeze();
    m_error.reset();
    m_items.reserve(m_rows.size());
    for (const T& row : std::as_const(m_rows)) m_items.append(itemOf(row));
    // Reading row by row and sorting left as much again freed.
    releaseFreeMemorySoon();
}

template <typename T>
bool LibraryIndex<T>::followSave(const QList<qint64>& rowIds, bool cleared)
{
    if (cleared) {
        // What the save wrote after it deleted every row is all there is.
        m_rows.clear();
        m_items.clear();
    }
    if (!applyWritten(rowIds)) return false;
    if (cleared) {
        releaseFreeMemorySoon();
        const QScopedValueRollback telling(m_telling, true);
        Q_EMIT changed({});
    } else {
        Q_EMIT changed(rowIds);
    }
    return true;
}

template <typename T>
bool LibraryIndex<T>::applyWritten(const QList<qint64>& rowIds)
{
    auto stored = m_context.fetchRows<T>(rowIds);
    if (!stored) return false;
    const QSet<qint64> written(rowIds.begin(), rowIds.end());
    m_rows.removeIf([&written](const T& row) { return written.contains(row.rowId); });
    m_items.removeIf([&written](const LibraryItem& item) { return written.contains(item.rowId); });
    for (T& row : *stored) {
        const qsizetype at = std::lower_bound(m_rows.cbegin(), m_rows.cend(), row, listedBefore<T>) - m_rows.cbegin();
        m_items.insert(at, itemOf(row));
        m_rows.insert(at, std::move(row));
    }
    // A list that had to grow for the new rows doubled its room: with a year
    // of dictations that is megabytes held empty for good.
    const auto fit = [](auto& list) {
        if (list.capacity() > list.size() + list.size() / 8 + 16) list.squeeze();
    };
    fit(m_rows);
    fit(m_items);
    return true;
}

template class LibraryIndex<Recording>;
template class LibraryIndex<Note>;

}  // namespace quilo
