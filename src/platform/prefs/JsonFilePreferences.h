#pragma once

#include "platform/prefs/Preferences.h"

#include <QJsonObject>
#include <QSet>
#include <QTimer>
#include <chrono>
#include <optional>
#include <utility>

namespace quilo::platform {

// Preferences kept in one JSON object on disk, rewritten atomically (0600, in a
// 0700 folder) after every change. Flags, texts and numbers map to their JSON
// types; binary data and text lists are tagged objects, so types survive a round trip.
// A change the file cannot take (a full disk, …) holds all the same: it is
// saved with the next change, or by itself every kRetryInterval, as soon as
// the file takes it.
class JsonFilePreferences final : public Preferences {
    Q_OBJECT
public:
    // Preferences are a few kilobytes: a larger file is damaged (or not ours)
    // and is moved aside like one that does not parse, unread.
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;
    // How often changes that could not be saved are tried again.
    static constexpr std::chrono::seconds kRetryInterval{3};

    explicit JsonFilePreferences(QString path, QObject* parent = nullptr);

    QVariant value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;
    QStringList keys() const override;

    QString path() const { return m_path; }
    // Why the file could not be used when it was read, once: the first call
    // after that reading answers it, every later one nothing.
    std::optional<PreferencesProblem> takeReadProblem();
    // Reads the file again (for tests and after outside edits); changes not
    // saved by then are dropped.
    void reload();

    // Whether changes of this run are not in the file (yet): they could not be saved.
    bool hasUnsavedChanges() const { return !m_unsaved.isEmpty() && !m_keepFile; }
    // Saves now what the file does not hold yet: none when it holds every
    // change, else why not. A file that could not be read is never written
    // (its notice said so): none there too.
    std::optional<PreferencesProblem> saveNow();
    std::optional<PreferencesProblem> unsavedChanges() const override { return m_saveProblem; }

    // Notes the changes (their keys) that a quit ends without, in a small
    // file of its own beside the preferences, for the next start to tell;
    // false when that file could not be written either.
    bool noteUnsavedAtQuit(const QStringList& keys);
    // The keys the last run quit without saving, once: the note goes with the reading.
    QStringList takeUnsavedAtLastQuit();
    QString unsavedAtQuitPath() const;

    // The file's object; none (with the reason) when its bytes are not a JSON object.
    static std::optional<QJsonObject> parse(const QByteArray& bytes, QString* error = nullptr);
    // A stored JSON value as value() gives it: invalid for what no supported type reads back.
    static QVariant decodeValue(const QJsonValue& json);

Q_SIGNALS:
    // A change could not be saved where the last save (or none yet) had
    // succeeded: sent once for each stretch of failures, so that the user is
    // told again when the file fails once more after it took a change. Never
    // after a file that could not be read, whose notice has said so already.
    void saveFailed(const quilo::platform::PreferencesProblem& problem);
    // The changes that could not be saved are in the file now.
    void savedAgain();

private:
    // Tries to write the file; notes how that went, says it, and tries again
    // later when it failed: why it failed, or none.
    std::optional<PreferencesProblem> save();
    // Writes the file; why not when it could not be (`logLine` says it for the log).
    std::optional<PreferencesProblem> write(QString* logLine);
    PreferencesProblem problem(PreferencesProblem::Kind kind, PreferencesProblem::Cause cause,
                               const QString& reason) const;
    // Moves the file that could not be used out of the way (`problem` says why, for the log).
    void moveAside(PreferencesProblem::Kind kind, const QString& problem);
    void cannotRead(const QString& reason);

    QString m_path;
    QJsonObject m_object;
    std::optional<PreferencesProblem> m_readProblem;
    // The file is there but could not be read: saving would replace what it holds.
    bool m_keepFile = false;
    // The keys whose newest values the file does not hold.
    QSet<QString> m_unsaved;
    // The last save failed: the user has been told, and it is tried again.
    bool m_failing = false;
    // Why the last save failed, while it is not followed by one that worked.
    std::optional<PreferencesProblem> m_saveProblem;
    std::pair<PreferencesProblem::Kind, PreferencesProblem::Cause> m_lastFailure{};
    QTimer m_retry;
};

}  // namespace quilo::platform
