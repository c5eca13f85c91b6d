#pragma once

#include "desktop/model/ModelContext.h"

#include <memory>

namespace quilo {

// The library database: one SQLite store holding the six models, and its one
// main context. Created once at program start; used on the main thread.
class ModelContainer {
public:
    static constexpr const char* kStoreFileName = "QuiloDesktop.sqlite";

    // Opens the store at `path`, creating the tables only in a new, empty file.
    // A store of a newer schema, a file that is not a database (noticed here,
    // by a first query) or a store that lacks the library's tables is refused
    // and left exactly as it was.
    // A store of an older schema version is brought forward to the current one,
    // one step at a time, each step in its own transaction.
    static StoreResult<std::unique_ptr<ModelContainer>> open(const QString& path);
    // The same at another schema version up to kLatestSchemaStep: how the steps
    // that the current version does not need yet are proven.
    static StoreResult<std::unique_ptr<ModelContainer>> open(const QString& path, int schemaVersion);

    ModelContainer(const ModelContainer&) = delete;
    ModelContainer& operator=(const ModelContainer&) = delete;
    ~ModelContainer();

    ModelContext& mainContext() { return *m_context; }
    QString storePath() const;

private:
    ModelContainer(std::unique_ptr<platform::SqliteDatabase> database, int schemaVersion);

    std::unique_ptr<platform::SqliteDatabase> m_database;
    std::unique_ptr<ModelContext> m_context;
};

// The store file, $XDG_DATA_HOME/QuiloDesktop/QuiloDesktop.sqlite. Creates the
// folder (0700) first; a failure to do so shows when the store is opened.
QString appStoreURL();

// The container at appStoreURL().
StoreResult<std::unique_ptr<ModelContainer>> makeSharedModelContainer();

}  // namespace quilo
