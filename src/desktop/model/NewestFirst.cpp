#include "desktop/model/NewestFirst.h"

namespace quilo {

namespace {
template <typename T>
FetchDescriptor<T> newestFirst()
{
    FetchDescriptor<T> d;
    d.skipUndecodable = true;
    // The sort is stable: rows of the same moment keep store order.
    d.sortBy = [](const T& a, const T& b) { return a.createdAt > b.createdAt; };
    return d;
}
}  // namespace

FetchDescriptor<Recording> newestRecordingsFirst(std::optional<qsizetype> limit)
{
    FetchDescriptor<Recording> d = newestFirst<Recording>();
    d.limit = limit;
    return d;
}

FetchDescriptor<Note> newestNotesFirst() { return newestFirst<Note>(); }

StoreResult<QList<Recording>> newestRecordings(ModelContext& context, qsizetype limit)
{
    return context.fetch(newestRecordingsFirst(limit));
}

}  // namespace quilo
