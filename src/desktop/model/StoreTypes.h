#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <array>
#include <expected>
#include <optional>

// What the records and the store's callers share. Nothing here knows how the
// store keeps its rows: that is the store's side (ModelSchema.h, RecordCodec.h).
namespace quilo {

// The six models of the library, in schema order (schema version 1.0.0).
enum class ModelKind { recording, note, rule, correction, snippet, appSettings };

inline constexpr std::array<ModelKind, 6> kAllModelKinds{
    ModelKind::recording,  ModelKind::note,    ModelKind::rule,
    ModelKind::correction, ModelKind::snippet, ModelKind::appSettings,
};

// Their records, one per kind (each in its own header).
struct Recording;
struct Note;
struct Rule;
struct Correction;
struct Snippet;
struct AppSettings;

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
    // What lies behind a store that will not open, in terms the user can act on.
    enum class Cause {
        other,
        noSpace,           // the disk is full
        fileSizeLimit,     // the program may not write files that large (ulimit -f); the disk may have room
        notWritable,       // the file or its folder cannot be written
        readOnlyDisk,      // the disk that holds it is mounted for reading only
        danglingLink,      // its folder is a link that leads to no folder
        notALibrary,       // not a library store, or a damaged one
        foreignSideFiles,  // the files beside it (-wal, -shm) are another database's
        folderInPlace,     // a folder stands where its file should be
        pipeInPlace,       // a named pipe (FIFO) stands where its file should be
        deviceInPlace,     // a device (or a link to one, /dev/null) stands where its file should be
        danglingFileLink,  // its file is a link that leads to no file
        newerVersion,      // written by a newer version of the program
    };
    Kind kind = Kind::database;
    QString message;
    Cause cause = Cause::other;
    // The library's file, when a save found it gone from its place and could
    // not write it there again (`cause` says why): every later save fails too.
    QString lostFile;
    // Of a lost file: what became of what the library held until then.
    enum class Kept {
        notSaid,
        inLibrary,           // all of it is still in the library's own files
        copy,                // in a copy of its own (`keptCopy`)
        lostSinceLastWrite,  // what had not yet reached the library file itself was in side files now gone
        lostSinceStart,      // the file was written over; no copy holds what was saved since the program started
    };
    Kept kept = Kept::notSaid;
    QString keptCopy;

    QString debugDescription() const { return message; }
};

template <typename T>
using StoreResult = std::expected<T, StoreError>;

// A record's id as stored and logged: lower case, no braces.
QString encodeUuid(const QUuid& uuid);
// The time stamps of new rows, at the store's precision (milliseconds), so a
// row reads back equal to what was inserted.
QDateTime currentStoreTime();

}  // namespace quilo
