#include "desktop/model/LibraryIndex.h"

#include "core/FreeMemory.h"
#include "desktop/model/NewestFirst.h"

#include <QSet>
#include <algorithm>

namespace quilo {

namespace {
template <typename T>
LibraryItem itemOf(const T& record)
{
    // Already composed text (almost every text) is shared, not copied. A text
    // with marks that might compose (a nukta in Devanagari) is composed anew,
    // often to the same characters: then the one copy serves both.
    QString composed = record.content.normalized(QString::NormalizationForm_C);
    if (!composed.isSharedWith(record.content)) {
        if (composed == record.content)
            composed = record.content;
        else
            composed.squeeze();
    }
    return {record.rowId, record.id, record.createdAt, record.content, std::move(composed)};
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
    return *new LibraryIndex(context);
}

template <typename T>
LibraryIndex<T>::LibraryIndex(ModelContext& context) : LibraryIndexBase(&context), m_context(context)
{
    connect(&context, &ModelContext::rowsSaved, this,
            [this](ModelKind kind, const QList<qint64>& rowIds, bool cleared) {
                if (kind != T::kind) return;
                if (cleared || m_error || m_context.storeVersion() != m_storeVersion) {
                    load();
                    Q_EMIT changed({});
                } else {
                    reread(rowIds);
                }
            });
    load();
}

template <typename T>
void LibraryIndex<T>::sync()
{
    if (!m_error && m_context.storeVersion() == m_storeVersion) return;
    load();
    Q_EMIT changed({});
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
void LibraryIndex<T>::reread(const QList<qint64>& rowIds)
{
    auto stored = m_context.fetchRows<T>(rowIds);
    if (!stored) {
        load();
        Q_EMIT changed({});
        return;
    }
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
    Q_EMIT changed(rowIds);
}

template class LibraryIndex<Recording>;
template class LibraryIndex<Note>;

}  // namespace quilo
