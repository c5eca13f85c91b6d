#include "desktop/model/LibrarySearch.h"

#include <QFutureWatcher>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <vector>

namespace quilo {

namespace {
// Searches have threads of their own, so a long transcription on the global
// pool never holds up the answer to a keystroke.
QThreadPool& searchPool()
{
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool;
        created->setObjectName(QStringLiteral("quilo-search"));
        created->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
        return created;
    }();
    return *pool;
}

// The items are shared out among the threads in slices of about this much text.
constexpr qsizetype kSliceCharacters = 128 * 1024;

struct Slice {
    qsizetype first = 0;
    qsizetype end = 0;
    QList<qint64> found;
};

std::vector<Slice> slicesOf(const QList<LibraryItem>& items)
{
    std::vector<Slice> slices;
    qsizetype size = 0;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (slices.empty() || size >= kSliceCharacters) {
            slices.push_back({i, i, {}});
            size = 0;
        }
        slices.back().end = i + 1;
        size += items[i].composed.size();
    }
    return slices;
}

void matchSlice(const QList<LibraryItem>& items, const QString& needle, Slice& slice,
                const std::atomic<bool>* cancelled)
{
    for (qsizetype i = slice.first; i < slice.end; ++i) {
        if (cancelled && cancelled->load(std::memory_order_relaxed)) return;
        if (librarySearchMatchesComposed(items[i].composed, needle)) slice.found.append(items[i].rowId);
    }
}

QSet<qint64> gathered(const std::vector<Slice>& slices)
{
    QSet<qint64> out;
    for (const Slice& slice : slices)
        for (qint64 rowId : slice.found) out.insert(rowId);
    return out;
}
}  // namespace

// One search: its snapshot and slices live here until the last slice is done,
// whether or not a newer search has dropped it meanwhile.
struct LibrarySearch::Run {
    QList<LibraryItem> items;
    QString needle;
    std::vector<Slice> slices;
    std::atomic<bool> cancelled{false};
};

LibrarySearch::LibrarySearch(QObject* parent) : LibrarySearch(&searchPool(), parent) {}

LibrarySearch::LibrarySearch(QThreadPool* pool, QObject* parent) : QObject(parent), m_pool(pool) {}

LibrarySearch::~LibrarySearch() { cancel(); }

QSet<qint64> LibrarySearch::matching(const QList<LibraryItem>& items, const QString& query)
{
    const QString needle = query.normalized(QString::NormalizationForm_C);
    std::vector<Slice> slices = slicesOf(items);
    for (Slice& slice : slices) matchSlice(items, needle, slice, nullptr);
    return gathered(slices);
}

void LibrarySearch::start(QList<LibraryItem> items, const QString& query)
{
    cancel();
    auto run = std::make_shared<Run>();
    run->items = std::move(items);
    run->needle = query.normalized(QString::NormalizationForm_C);
    run->slices = slicesOf(run->items);
    m_current = run;
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, run, query] {
        watcher->deleteLater();
        if (m_current != run) return;  // overtaken by a newer search
        m_current.reset();
        Q_EMIT found(query, gathered(run->slices));
    });
    // The slices are matched in place; each holds the run so that its
    // snapshot outlives a search that was dropped while its slices were queued.
    watcher->setFuture(QtConcurrent::map(
        m_pool, run->slices, [run](Slice& slice) { matchSlice(run->items, run->needle, slice, &run->cancelled); }));
}

void LibrarySearch::cancel()
{
    if (m_current) m_current->cancelled = true;
    m_current.reset();
}

}  // namespace quilo
