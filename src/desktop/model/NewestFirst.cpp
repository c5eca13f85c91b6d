/*
 * Builds the fetch descriptors for recordings and notes from one template, so both types share the
 * same order and the same skipping of unreadable rows; only the limit is left to the caller.
 */
#include "desktop/model/NewestFirst.h"

namespace quilo {

namespace {
template <typename T>
FetchDescriptor<T> newestFirst(std::optional<qsizetype> limit)
{
    FetchDescriptor<T> d;
    d.skipUndecodable = true;
    d.newestFirst = true;
    d.limit = limit;
    return d;
}
}  // namespace

FetchDescriptor<Recording> newestRecordingsFirst(std::optional<qsizetype> limit)
{
    return newestFirst<Recording>(limit);
}

FetchDescriptor<Note> newestNotesFirst() { return newestFirst<Note>(std::nullopt); }

StoreResult<QList<Recording>> newestRecordings(ModelContext& context, qsizetype limit)
{
    return context.fetch(newestRecordingsFirst(limit));
}

}  // namespace quilo
