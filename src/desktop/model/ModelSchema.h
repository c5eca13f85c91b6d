#pragma once

#include "desktop/model/StoreTypes.h"
#include "platform/store/SqliteDatabase.h"

#include <optional>

// How the records lie in the store file: the store's side, included by the
// context, the container, the codec and tests only. Records and widgets see
// StoreTypes.h.

namespace quilo {

// A refusal of the database engine (I/O, locked, full, not a database, …) as a store failure.
StoreError storeError(const platform::SqliteError& error);

// One stored column: its name, SQL declaration and the schema version that added it.
struct ColumnSpec {
    const char* name;
    const char* declaration;
    int sinceVersion = 1;
};

// How one model lies in the file: a table whose first column, row_id, is the
// persistence identity of the row, followed by one column per field.
struct TableSchema {
    const char* table;
    QList<ColumnSpec> columns;

    // The table as a store of `schemaVersion` has it: the columns of later
    // versions are added by their steps.
    QString createSql(int schemaVersion) const;
    // The index of the column among the fields (0 for the first after row_id); -1 when it has none.
    int fieldIndex(const char* column) const;
    QString selectSql() const;     // row_id then the fields, in store order
    QString selectRowSql() const;  // the same for one row; binds row_id
    QString insertSql() const;     // binds row_id (1), then the fields (2…)
    QString updateSql() const;     // binds the fields (1…), then row_id (last)
    QString deleteSql() const;     // binds row_id
    QString deleteAllSql() const;
};

const TableSchema& tableSchema(ModelKind kind);
// The table as a store of `schemaVersion` (1 … kLatestSchemaStep) holds it, without the
// columns of later versions: what a store opened at that version reads and writes.
const TableSchema& tableSchema(ModelKind kind, int schemaVersion);

// Reads one row strictly: the first field that does not hold what the model
// needs is remembered, and the row is rejected as a whole.
class RowDecoder {
public:
    RowDecoder(const platform::SqliteStatement& statement, const TableSchema& schema)
        : m_statement(statement), m_schema(schema)
    {}

    qint64 rowId() const { return m_statement.columnInt64(0); }
    // The columns the row was read with.
    const TableSchema& schema() const { return m_schema; }

    QString text(int field);
    std::optional<QString> optionalText(int field);
    QUuid uuid(int field);
    std::optional<QUuid> optionalUuid(int field);
    QDateTime date(int field);
    qint64 integer(int field);
    bool flag(int field);
    QStringList textList(int field);

    // The first problem found, as "<table> row <n>: column <name> …".
    std::optional<StoreError> failure() const { return m_failure; }

private:
    using Type = platform::SqliteStatement::ColumnType;
    bool expect(int field, Type type, const char* what);
    void fail(int field, const QString& problem);

    const platform::SqliteStatement& m_statement;
    const TableSchema& m_schema;
    std::optional<StoreError> m_failure;
};

// Field encodings shared by every model (encodeUuid is in StoreTypes.h).
qint64 encodeDate(const QDateTime& date);         // milliseconds since the Unix epoch
QDateTime decodeDate(qint64 milliseconds);        // UTC
QString encodeTextList(const QStringList& list);  // a JSON array of texts

}  // namespace quilo
