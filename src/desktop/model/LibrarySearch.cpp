#include "desktop/model/LibrarySearch.h"

#include <QFutureWatcher>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

namespace quilo {

struct LibrarySearch::Run {
    std::atomic<bool> cancelled{false};
};

namespace {
// Searches have threads of their own, so a long transcription on the global
// pool never holds up the answer to a keystroke.
QThreadPool& searchPool()
{
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool;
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

QSet<qint64> match(const QList<LibraryItem>& items, const QString& query, const std::atomic<bool>* cancelled)
{
    QSet<qint64> out;
    const QString needle = query.normalized(QString::NormalizationForm_C);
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
    const auto matchSlice = [&](Slice& slice) {
        for (qsizetype i = slice.first; i < slice.end; ++i) {
            if (cancelled && cancelled->load(std::memory_order_relaxed)) return;
            if (librarySearchMatchesComposed(items[i].composed, needle)) slice.found.append(items[i].rowId);
        }
    };
    if (slices.size() > 1)
        QtConcurrent::blockingMap(&searchPool(), slices, matchSlice);
    else if (!slices.empty())
        matchSlice(slices.front());
    for (const Slice& slice : slices)
        for (qint64 rowId : slice.found) out.insert(rowId);
    return out;
}
}  // namespace

LibrarySearch::~LibrarySearch() { cancel(); }

QSet<qint64> LibrarySearch::matching(const QList<LibraryItem>& items, const QString& query)
{
    return match(items, query, nullptr);
}

void LibrarySearch::start(QList<LibraryItem> items, const QString& query)
{
    cancel();
    auto run = std::make_shared<Run>();
    m_current = run;
    auto* watcher = new QFutureWatcher<QSet<qint64>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, run, query] {
        watcher->deleteLater();
        if (m_current != run) return;  // overtaken by a newer search
        m_current.reset();
        Q_EMIT found(query, watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(
        &searchPool(), [items = std::move(items), query, run] { return match(items, query, &run->cancelled); }));
}

void LibrarySearch::cancel()
{
    if (m_current) m_current->cancelled = true;
    m_current.reset();
}

}  // namespace quilo
