#pragma once

#include "desktop/model/LibraryListing.h"
#include "desktop/model/ModelContext.h"
#include "desktop/model/Note.h"
#include "desktop/model/Recording.h"

namespace quilo {

// The signal half of a library index (templates cannot carry Qt signals).
class LibraryIndexBase : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // While the rows are first read beside the main thread (preloadLibrary):
    // the index lists none yet, and changed({}) says when they are there.
    // A read again (after another program wrote to the library) keeps the
    // rows it had listed until the new ones are there: it is not loading.
    bool isLoading() const { return m_loading; }
    // While every row is read beside the main thread, the first time or again.
    bool isReading() const { return m_reading; }

protected:
    bool m_loading = false;
    bool m_reading = false;

Q_SIGNALS:
    // The rows changed. `rowIds` are the rows saved since (inserted, changed
    // or deleted) when only those were read again; empty when every row was.
    void changed(const QList<qint64>& rowIds);
};

// Every recording, or every note, that can be read, newest first: what the
// library's lists, counts and searches show. It is read once per context and
// kept current with every save at the cost of the rows that changed (a
// dictation stored while the history is open reads one row, not the whole
// history). What someone else wrote is read again beside the main thread,
// the rows listed staying meanwhile: a key or a click never waits for a
// whole library to be read. A row that cannot be read is left out and logged
// once. One index per kind lives with its context, shared by everyone who
// asks for it.
template <typename T>
class LibraryIndex : public LibraryIndexBase {
public:
    static LibraryIndex& of(ModelContext& context);
    // The same, its rows read on a thread of the pool from a connection of its
    // own: at once when the context has no index yet, else the one it has.
    static LibraryIndex& loadApart(ModelContext& context);

    // Reads everything again when the file was written by someone else since
    // (another program, a tool), or the last read failed; call it before
    // showing the rows anew. The read runs beside the main thread, on a
    // connection of its own: the rows listed stay until it is done, and
    // changed({}) says then that they were replaced. A read that fails again
    // as it failed changes nothing. Called again while it says so (a listener
    // showing the rows), it does nothing.
    void sync();
    // The records, newest first.
    const QList<T>& rows() const { return m_rows; }
    // The same rows as a list shows and searches them, in the same order.
    const QList<LibraryItem>& items() const { return m_items; }
    // Set while the last read failed (the store refused it); there are no rows then.
    const std::optional<StoreError>& error() const { return m_error; }
    const T* find(const QUuid& id) const;

private:
    LibraryIndex(ModelContext& context, bool apart);
    void load();
    void startLoadApart();
    void loadedApart(StoreResult<QList<T>> rows, QList<LibraryItem> items);
    // Follows a save in the rows listed (every row gone first when it deleted
    // them all) and says so; false when the store refused to read them.
    bool followSave(const QList<qint64>& rowIds, bool cleared);
    // Reads every row again beside the main thread (once more after the read
    // under way, which may have begun before what made it needed).
    void readAgainApart();
    // Reads every row again here, and says so unless it failed as the last read did.
    void reloadAndTell();
    // Reads the rows saved again into the lists; false when the store refused.
    bool applyWritten(const QList<qint64>& rowIds);

    ModelContext& m_context;
    QList<T> m_rows;
    QList<LibraryItem> m_items;
    std::optional<StoreError> m_error;
    std::optional<qint64> m_storeVersion;
    QList<qint64> m_writtenWhileLoading;  // rows saved while the rows were read apart
    bool m_clearedWhileLoading = false;
    bool m_readAgain = false;  // once the read under way is done
    bool m_telling = false;    // while changed({}) is being said
};

// Starts reading every recording and every note of the context beside the
// main thread, for the lists, counts and the tray that show them: what the
// program does once at its start, so that its window answers meanwhile.
void preloadLibrary(ModelContext& context);

using RecordingIndex = LibraryIndex<Recording>;
using NoteIndex = LibraryIndex<Note>;

}  // namespace quilo
