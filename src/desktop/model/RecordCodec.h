#pragma once

#include "desktop/model/ModelSchema.h"

namespace quilo {

// How a record becomes the fields of its row and back, in the column order of
// its table (ModelSchema.cpp). Only the store uses it; a record knows nothing of SQLite.
template <class T>
struct RecordCodec {
    // Binds the record's fields to the parameters first, first + 1, …, one per
    // column of `schema` (the table as the store holds it).
    static void bind(const T& record, platform::SqliteStatement& statement, int first, const TableSchema& schema);
    // Reads the record strictly; the decoder remembers the first column that does not hold what it needs.
    static T decode(RowDecoder& row);
};

template <>
void RecordCodec<Recording>::bind(const Recording&, platform::SqliteStatement&, int, const TableSchema&);
template <>
Recording RecordCodec<Recording>::decode(RowDecoder&);
template <>
void RecordCodec<Note>::bind(const Note&, platform::SqliteStatement&, int, const TableSchema&);
template <>
Note RecordCodec<Note>::decode(RowDecoder&);
template <>
void RecordCodec<Rule>::bind(const Rule&, platform::SqliteStatement&, int, const TableSchema&);
template <>
Rule RecordCodec<Rule>::decode(RowDecoder&);
template <>
void RecordCodec<Correction>::bind(const Correction&, platform::SqliteStatement&, int, const TableSchema&);
template <>
Correction RecordCodec<Correction>::decode(RowDecoder&);
template <>
void RecordCodec<Snippet>::bind(const Snippet&, platform::SqliteStatement&, int, const TableSchema&);
template <>
Snippet RecordCodec<Snippet>::decode(RowDecoder&);
template <>
void RecordCodec<AppSettings>::bind(const AppSettings&, platform::SqliteStatement&, int, const TableSchema&);
template <>
AppSettings RecordCodec<AppSettings>::decode(RowDecoder&);

}  // namespace quilo
