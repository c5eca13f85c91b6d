// The store's record decoding: one row of any of the six tables, holding what
// a damaged or foreign file may hold, read the way the library reads it.
//
// Input: a byte choosing the table, then per column (row_id first) a type byte
// and the value: 8 bytes for an integer or a real number, NUL-terminated bytes
// for a text or binary data, nothing for NULL. The columns past the end of the
// input hold what a new record stores, so that a short input, or a seed written
// before the table gained a column, still reaches the decoder.

#include "core/Log.h"
#include "desktop/model/AppSettings.h"
#include "desktop/model/Correction.h"
#include "desktop/model/ModelContainer.h"
#include "desktop/model/ModelSchema.h"
#include "desktop/model/Note.h"
#include "desktop/model/RecordCodec.h"
#include "desktop/model/Recording.h"
#include "desktop/model/Rule.h"
#include "desktop/model/Snippet.h"
#include "fuzz/FuzzTarget.h"

#include <QDir>
#include <QTemporaryDir>
#include <cstring>

namespace {

using namespace quilo;

void bindValue(platform::SqliteStatement& statement, int index, fuzz::Input& in)
{
    switch (in.byte() % 5) {
    case 0: statement.bindNull(index); break;
    case 1: {
        const std::uint64_t low = in.u32(), high = in.u32();
        statement.bind(index, qint64(high << 32 | low));
        break;
    }
    case 2: {
        const std::uint64_t bits = std::uint64_t(in.u32()) | std::uint64_t(in.u32()) << 32;
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        statement.bind(index, value);
        break;
    }
    case 3: {
        const auto bytes = in.until(0);
        statement.bind(index, QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
        break;
    }
    default: {
        const auto bytes = in.until(0);
        statement.bindBlob(index, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
        break;
    }
    }
}

// Stores one row of T's table from the input, then reads the table back; a
// record that was read is written back and reads the same.
template <PersistentModel T>
void storeAndReadBack(ModelContext& context, fuzz::Input& in)
{
    platform::SqliteDatabase& database = context.database();
    const TableSchema& schema = tableSchema(T::kind);
    if (!database.execute(schema.deleteAllSql())) return;
    auto insert = database.prepare(schema.insertSql());
    if (!insert) return;
    insert->bind(1, qint64(1));
    RecordCodec<T>::bind(T{}, *insert, 2, schema);
    for (int index = 1; index <= int(schema.columns.size()) + 1 && !in.empty(); ++index) bindValue(*insert, index, in);
    if (!insert->run()) return;  // refused by the table's constraints

    const auto rows = context.fetch<T>();
    if (!rows) {
        QUILO_FUZZ_EXPECT(!rows.error().message.isEmpty());
        return;
    }
    QUILO_FUZZ_EXPECT(rows->size() <= 1);
    if (rows->isEmpty()) return;
    context.update(rows->first());
    if (!context.save()) return;  // a value the table's constraints refuse
    const auto again = context.fetch<T>();
    QUILO_FUZZ_EXPECT(again && again->size() == 1 && again->first() == rows->first());
}

}  // namespace

QUILO_FUZZ_TARGET(store_rows)
{
    // One store for the whole run, emptied before each input.
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/quilo-fuzz-store-XXXXXX"));
    static std::unique_ptr<ModelContainer> container = [] {
        setStderrLogging(false);
        auto opened = ModelContainer::open(folder.filePath(QString::fromLatin1(ModelContainer::kStoreFileName)));
        if (!opened) return std::unique_ptr<ModelContainer>();
        // Several transactions per input: waiting for the disk each time would
        // slow the run a hundredfold, and durability is not what is tested.
        (void)(*opened)->mainContext().database().execute(QStringLiteral("PRAGMA synchronous = OFF"));
        return std::move(*opened);
    }();
    if (!container) return 0;
    ModelContext& context = container->mainContext();

    fuzz::Input in(data, size);
    switch (kAllModelKinds[in.byte() % kAllModelKinds.size()]) {
    case ModelKind::recording: storeAndReadBack<Recording>(context, in); break;
    case ModelKind::note: storeAndReadBack<Note>(context, in); break;
    case ModelKind::rule: storeAndReadBack<Rule>(context, in); break;
    case ModelKind::correction: storeAndReadBack<Correction>(context, in); break;
    case ModelKind::snippet: storeAndReadBack<Snippet>(context, in); break;
    case ModelKind::appSettings: storeAndReadBack<AppSettings>(context, in); break;
    }
    return 0;
}
