#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

namespace quilo::platform {

// Why the preferences file could not be used, for the notice that tells the
// user: when it was read at start, or when changes could not be saved.
struct PreferencesProblem {
    enum class Kind {
        // At start; the program goes on with its default choices.
        damaged,     // not a JSON object, or far too large: moved aside to `movedTo`
        notAFile,    // a folder, FIFO, socket or device stood in its place: moved aside
        unreadable,  // it could not be read (no permission, an I/O error): left as it is,
                     // and nothing is saved over it: choices hold until the program ends
        // Later, when changes could not be saved: they are kept, and saved as soon as the file takes them.
        tooLarge,  // the file would grow past its size cap
        notSaved,  // the file could not be written (`cause` and `reason` say why)
    };
    // Why a save failed, in terms the user can act on.
    enum class Cause {
        other,
        noSpace,        // the disk is full (or the user's quota)
        fileSizeLimit,  // the program may not write files that large (ulimit -f); the disk may have room
        readOnlyDisk,   // the disk that holds it is mounted for reading only
        notWritable,    // the file or its folder may not be written
        folderInPlace,  // a folder stands where the file belongs
        fileInPlace,    // something else than a folder stands where its folder belongs
        danglingLink,   // its folder is a link that leads to no folder
    };
    Kind kind = Kind::damaged;
    QString path;     // the preferences file
    QString movedTo;  // damaged, notAFile: where it was kept
    QString reason;   // unreadable, notSaved: the system's words
    Cause cause = Cause::other;
    // tooLarge, notSaved: the keys whose newest values the file does not hold, sorted.
    QStringList unsaved = {};

    friend bool operator==(const PreferencesProblem&, const PreferencesProblem&) = default;
};

// The program's small preferences outside the database, what the code's names
// call "user defaults" (docs/ARCHITECTURE.md). Values are typed: a flag stays a
// flag and a text stays a text, so readers can tell "stored as a flag" from
// "stored as something else".
// Supported value types: bool, QString, qint64/int, double, QByteArray, QStringList.
// Main thread only.
class Preferences : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // An invalid QVariant when the key is absent.
    virtual QVariant value(const QString& key) const = 0;
    virtual void setValue(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;
    virtual QStringList keys() const = 0;

    bool contains(const QString& key) const { return value(key).isValid(); }

    // Why changes of this run are not in the file (tooLarge or notSaved):
    // none while it holds every one of them, as it does where nothing fails.
    virtual std::optional<PreferencesProblem> unsavedChanges() const { return std::nullopt; }

    // Typed readers: none when the key is absent or holds another type.
    std::optional<bool> boolValue(const QString& key) const;
    std::optional<QString> stringValue(const QString& key) const;
    std::optional<qint64> intValue(const QString& key) const;
    std::optional<double> doubleValue(const QString& key) const;
    std::optional<QByteArray> dataValue(const QString& key) const;
    std::optional<QStringList> stringListValue(const QString& key) const;

    // The preferences file of this user (created on first use).
    static Preferences& shared();
    // Tests and the launch wiring may replace the shared instance (not owned).
    static void setShared(Preferences* preferences);

Q_SIGNALS:
    void changed(const QString& key);
    // unsavedChanges() says something else: a save failed where the last one
    // worked, failed for another reason or leaves more choices unsaved, or
    // worked again.
    void unsavedChangesChanged();
};

}  // namespace quilo::platform
