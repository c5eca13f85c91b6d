#pragma once

#include "platform/store/SqliteDatabase.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <array>
#include <concepts>
#include <expected>
#include <optional>

namespace quilo {

// The six models of the library, in schema order (schema version 1.0.0).
enum class ModelKind { recording, note, rule, correction, snippet, appSettings };

inline constexpr std::array<ModelKind, 6> kAllModelKinds{
    ModelKind::recording, ModelKind::note, ModelKind::rule,
    ModelKind::correction, ModelKind::snippet, ModelKind::appSettings,
};

// The store's schema version: 1 stands for 1.0.0 (kept in PRAGMA user_version).
inline constexpr int kStoreSchemaVersion = 1;

const char* modelName(ModelKind kind);  // "Recording", "Note", …

// A failure of the library store.
struct StoreError {
    enum class Kind {
        database,        // the database engine refused (I/O, locked, full, not a database, …)
        undecodableRow,  // a stored row does not hold what its model needs
        incompatible,    // a store this program must not open (newer schema, foreign file)
        missingRow,      // an update of a row that is no longer stored
    };
    Kind kind = Kind::database;
    QString message;

    static StoreError fromSqlite(const platform::SqliteError& error) { return {Kind::database, error.message}; }
    QString debugDescription() const { return message; }
};

template <typename T>
using StoreResult = std::expected<T, StoreError>;

// One stored column: its name and SQL declaration.
struct ColumnSpec {
    const char* name;
    const char* declaration;
};

// How one model lies in the file: a table whose first column, row_id, is the
// persistence identity of the row, followed by one column per field.
struct TableSchema {
    const char* table;
    QList<ColumnSpec> columns;

    QString createSql() const;
    QString selectSql() const;  // row_id then the fields, in store order
    QString insertSql() const;  // binds row_id (1), then the fields (2…)
    QString updateSql() const;  // binds the fields (1…), then row_id (last)
    QString deleteSql() const;  // binds row_id
    QString deleteAllSql() const;
};

const TableSchema& tableSchema(ModelKind kind);

// Reads one row strictly: the first field that does not hold what the model
// needs is remembered, and the row is rejected as a whole.
class RowDecoder {
public:
    RowDecoder(const platform::SqliteStatement& statement, const TableSchema& schema)
        : m_statement(statement), m_schema(schema) {}

    qint64 rowId() const { return m_statement.columnInt64(0); }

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

// Field encodings shared by every model.
QString encodeUuid(const QUuid& uuid);  // lower case, no braces
qint64 encodeDate(const QDateTime& date);  // milliseconds since the Unix epoch
QDateTime decodeDate(qint64 milliseconds);  // UTC
QString encodeTextList(const QStringList& list);  // a JSON array of texts
// The time stamps of new rows, at the store's precision (milliseconds), so a
// row reads back equal to what was inserted.
QDateTime currentStoreTime();

// What the store needs of a model type.
template <typename T>
concept PersistentModel = requires(const T& record, platform::SqliteStatement& statement, RowDecoder& decoder) {
    { T::kind } -> std::convertible_to<ModelKind>;
    { record.rowId } -> std::convertible_to<qint64>;
    record.bindFields(statement, 1);
    { T::decode(decoder) } -> std::same_as<T>;
};

}  // namespace quilo
