#pragma once

#include "desktop/model/LibraryListing.h"

#include <QObject>
#include <QSet>
#include <atomic>
#include <memory>

class QThreadPool;

namespace quilo {

// The search of a library list, off the main thread: the items' texts are
// matched on worker threads, in parallel, against a snapshot of the list.
// Each search replaces the one before it, which stops at its next item and
// whose answer is dropped, so a keystroke never waits for an earlier one's work.
//
// No thread ever waits for another here: a search is a set of slices queued on
// the pool, and the main thread hears of their end through a watcher. However
// many searches overlap, on however few threads, each one ends.
class LibrarySearch : public QObject {
    Q_OBJECT
public:
    explicit LibrarySearch(QObject* parent = nullptr);
    // Matches on `pool` (which outlives this object) instead of the searches' own.
    explicit LibrarySearch(QThreadPool* pool, QObject* parent = nullptr);
    ~LibrarySearch() override;

    // Starts matching `items` against `query` (as typed); `found` follows.
    void start(QList<LibraryItem> items, const QString& query);
    // Drops the search under way, if any.
    void cancel();
    bool isRunning() const { return m_current != nullptr; }

    // The rows (by row id) of the snapshot that match, in no order, matched on
    // the calling thread: for a handful of rows.
    static QSet<qint64> matching(const QList<LibraryItem>& items, const QString& query);

Q_SIGNALS:
    // The answer of the last search started, with its query.
    void found(const QString& query, const QSet<qint64>& rowIds);

private:
    struct Run;
    QThreadPool* m_pool;
    std::shared_ptr<Run> m_current;
};

}  // namespace quilo
