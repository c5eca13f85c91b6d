#include "platform/prefs/JsonFilePreferences.h"

#include "core/Log.h"
#include "core/Paths.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quilo::platform {

namespace {
QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

using Cause = PreferencesProblem::Cause;

// What stops a write, said before the system's words: a full disk or quota,
// or a file size limit set for the program (the disk may have room then).
QString roomReason(int error)
{
    if (error == ENOSPC || error == EDQUOT) return QStringLiteral("the disk is full: ");
    if (error == EFBIG) return QStringLiteral("the file size limit set for the program (ulimit -f) is reached: ");
    return {};
}

// The error the system's words name: Qt passes the words on, not the number.
int errorOfWords(const QString& words)
{
    for (int error : {ENOSPC, EDQUOT, EFBIG, EROFS, EACCES, EPERM, EISDIR, ENOTDIR})
        if (words.contains(errnoText(error))) return error;
    return 0;
}

QString saveReason(const QString& systemWords) { return roomReason(errorOfWords(systemWords)) + systemWords; }

Cause causeOf(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT: return Cause::noSpace;
    case EFBIG: return Cause::fileSizeLimit;
    case EROFS: return Cause::readOnlyDisk;
    case EACCES:
    case EPERM: return Cause::notWritable;
    case EISDIR: return Cause::folderInPlace;
    case ENOTDIR: return Cause::fileInPlace;
    default: return Cause::other;
    }
}

// Why the file could not be written: from the system's words, else from a
// look at the file and its folder (Qt refuses some writes in words of its own).
Cause fileCause(const QString& path, int error)
{
    const QFileInfo file(path);
    if (file.isDir()) return Cause::folderInPlace;
    if (const Cause cause = causeOf(error); cause != Cause::other) return cause;
    if (Paths::isOnReadOnlyDisk(file.absolutePath())) return Cause::readOnlyDisk;
    if ((file.exists() && !file.isWritable()) || !QFileInfo(file.absolutePath()).isWritable())
        return Cause::notWritable;
    return Cause::other;
}

// Why the file's folder could not be made or used (`words` are the system's).
Cause folderCause(const QString& folder, const QString& words)
{
    if (Paths::isDanglingLink(folder)) return Cause::danglingLink;
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir()) return Cause::fileInPlace;
    if (const Cause cause = causeOf(errorOfWords(words)); cause != Cause::other) return cause;
    if (Paths::isOnReadOnlyDisk(folder)) return Cause::readOnlyDisk;
    return Cause::other;
}

const QString kTypeTag = QStringLiteral("$type");
const QString kValueTag = QStringLiteral("value");

QJsonValue toJson(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool();
    case QMetaType::QString: return v.toString();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt: return QJsonValue(v.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float: return v.toDouble();
    case QMetaType::QByteArray:
        return QJsonObject{{kTypeTag, QStringLiteral("data")},
                           {kValueTag, QString::fromLatin1(v.toByteArray().toBase64())}};
    case QMetaType::QStringList:
        return QJsonObject{{kTypeTag, QStringLiteral("stringList")},
                           {kValueTag, QJsonArray::fromStringList(v.toStringList())}};
    default: return QJsonValue(QJsonValue::Undefined);
    }
}

QVariant fromJson(const QJsonValue& j)
{
    switch (j.type()) {
    case QJsonValue::Bool: return j.toBool();
    case QJsonValue::String: return j.toString();
    case QJsonValue::Double: {
        const double d = j.toDouble();
        // The range test comes first: converting a double beyond qint64 is undefined.
        if (qAbs(d) < 9.0e15 && d == double(qint64(d))) return QVariant(qint64(d));
        return d;
    }
    case QJsonValue::Object: {
        const QJsonObject o = j.toObject();
        const QString type = o.value(kTypeTag).toString();
        if (type == QLatin1String("data")) return QByteArray::fromBase64(o.value(kValueTag).toString().toLatin1());
        if (type == QLatin1String("stringList")) {
            QStringList list;
            for (const QJsonValue& item : o.value(kValueTag).toArray()) list.append(item.toString());
            return list;
        }
        return {};
    }
    default: return {};
    }
}
}  // namespace

JsonFilePreferences::JsonFilePreferences(QString path, QObject* parent) : Preferences(parent), m_path(std::move(path))
{
    m_retry.setInterval(kRetryInterval);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, [this] { saveNow(); });
    reload();
}

void JsonFilePreferences::reload()
{
    m_object = {};
    m_keepFile = false;
    m_unsaved.clear();
    m_failing = false;
    m_retry.stop();
    if (std::exchange(m_saveProblem, std::nullopt)) Q_EMIT unsavedChangesChanged();
    // Only a regular file is ever opened: opening a FIFO waits for a writer
    // for good, and a device may do anything on open. Whatever else stands
    // there is set aside, so that choices can be saved again.
    const QByteArray native = QFile::encodeName(m_path);
    struct stat st{};
    if (::stat(native.constData(), &st) != 0) {
        if (errno != ENOENT) cannotRead(errnoText(errno));
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        moveAside(
            PreferencesProblem::Kind::notAFile,
            S_ISDIR(st.st_mode) ? QStringLiteral("is a folder, not a file") : QStringLiteral("is not a regular file"));
        return;
    }
    // Non-blocking, so that one swapped in since the check cannot hang the start either.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        cannotRead(errnoText(errno));
        return;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        moveAside(PreferencesProblem::Kind::notAFile, QStringLiteral("is not a regular file"));
        return;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        cannotRead(file.errorString());
        return;
    }
    // One byte past the cap tells an oversized file without holding it.
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    const bool readFailed = file.error() != QFileDevice::NoError;
    const QString readError = file.errorString();
    file.close();
    if (readFailed) {
        cannotRead(readError);
        return;
    }
    if (bytes.size() > kMaxFileBytes) {
        moveAside(PreferencesProblem::Kind::damaged, QStringLiteral("is larger than %1 bytes").arg(kMaxFileBytes));
        return;
    }
    QString reason;
    auto object = parse(bytes, &reason);
    if (!object) {
        moveAside(PreferencesProblem::Kind::damaged, QStringLiteral("is not a JSON object (%1)").arg(reason));
        return;
    }
    m_object = std::move(*object);
}

void JsonFilePreferences::cannotRead(const QString& reason)
{
    // What the file holds is the user's, even when this program may not read
    // it (yet): it is neither moved nor written over. Choices hold for the run.
    log(LogCategory::settings)
        .error("Preferences: cannot read {}: {}; it is left as it is, and choices are kept until the program ends",
               pub(m_path), pub(reason));
    m_keepFile = true;
    m_readProblem = PreferencesProblem{PreferencesProblem::Kind::unreadable, m_path, {}, reason};
}

void JsonFilePreferences::moveAside(PreferencesProblem::Kind kind, const QString& problem)
{
    // Keep the unreadable file for the user instead of overwriting it.
    const QString aside = m_path + QStringLiteral(".unreadable-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // The paths name no secret, and the user needs them to find the file.
    // A rename only (a copy would open what may be a FIFO or a device), and
    // never over an earlier one.
    if (::renameat2(AT_FDCWD, QFile::encodeName(m_path).constData(), AT_FDCWD, QFile::encodeName(aside).constData(),
                    RENAME_NOREPLACE)
        != 0) {
        log(LogCategory::settings)
            .error("Preferences: {} {} and could not be moved aside to {}: {}", pub(m_path), pub(problem), pub(aside),
                   pub(errnoText(errno)));
        return;
    }
    log(LogCategory::settings).error("Preferences: {} {}; moved aside to {}", pub(m_path), pub(problem), pub(aside));
    m_readProblem = PreferencesProblem{kind, m_path, aside, {}};
}

std::optional<QJsonObject> JsonFilePreferences::parse(const QByteArray& bytes, QString* error)
{
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error == QJsonParseError::NoError && doc.isObject()) return doc.object();
    if (error)
        *error = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                              : QStringLiteral("the document is not an object");
    return std::nullopt;
}

QVariant JsonFilePreferences::decodeValue(const QJsonValue& json) { return fromJson(json); }

std::optional<PreferencesProblem> JsonFilePreferences::takeReadProblem() { return std::exchange(m_readProblem, {}); }

QVariant JsonFilePreferences::value(const QString& key) const
{
    const auto it = m_object.constFind(key);
    return it == m_object.constEnd() ? QVariant() : fromJson(it.value());
}

void JsonFilePreferences::setValue(const QString& key, const QVariant& value)
{
    const QJsonValue json = toJson(value);
    if (json.isUndefined()) {
        log(LogCategory::settings)
            .error("Preferences: unsupported value type {} for {}", pub(QString::fromLatin1(value.typeName())),
                   pub(key));
        return;
    }
    if (m_object.value(key) == json) return;
    m_object.insert(key, json);
    m_unsaved.insert(key);
    save();
    Q_EMIT changed(key);
}

void JsonFilePreferences::remove(const QString& key)
{
    if (!m_object.contains(key)) return;
    m_object.remove(key);
    m_unsaved.insert(key);
    save();
    Q_EMIT changed(key);
}

QStringList JsonFilePreferences::keys() const { return m_object.keys(); }

std::optional<PreferencesProblem> JsonFilePreferences::saveNow()
{
    if (!hasUnsavedChanges()) return std::nullopt;
    return save();
}

QString JsonFilePreferences::unsavedAtQuitPath() const
{
    return QFileInfo(m_path).absolutePath() + QStringLiteral("/unsaved-at-quit.json");
}

bool JsonFilePreferences::noteUnsavedAtQuit(const QStringList& keys)
{
    // A few bytes: a disk too full for the preferences may still take them.
    QSaveFile file(unsavedAtQuitPath());
    const QByteArray bytes = QJsonDocument(QJsonArray::fromStringList(keys)).toJson(QJsonDocument::Compact);
    const bool written = Paths::ensurePrivateDir(QFileInfo(m_path).absolutePath()).has_value()
        && file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
    if (!written) {
        file.cancelWriting();
        log(LogCategory::settings)
            .error("Preferences: cannot note {} for the next start: {}", pub(unsavedAtQuitPath()),
                   pub(file.errorString()));
    }
    return written;
}

QStringList JsonFilePreferences::takeUnsavedAtLastQuit()
{
    // Only a regular file is a note of ours, and only one is opened (as the
    // preferences themselves): a FIFO there would hold the start for good.
    const QByteArray native = QFile::encodeName(unsavedAtQuitPath());
    struct stat st{};
    if (::stat(native.constData(), &st) != 0) return {};
    if (!S_ISREG(st.st_mode)) {
        log(LogCategory::settings)
            .error("Preferences: {} is not a regular file; not read as a note of choices lost at the last quit",
                   pub(unsavedAtQuitPath()));
        return {};
    }
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    QFile file;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)
        || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
    // A note is a few bytes; anything larger is none of ours.
    const QByteArray bytes = file.read(64 * 1024);
    file.close();
    QFile::remove(unsavedAtQuitPath());
    QStringList keys;
    for (const QJsonValue& key : QJsonDocument::fromJson(bytes).array())
        if (key.isString()) keys.append(key.toString());
    return keys;
}

std::optional<PreferencesProblem> JsonFilePreferences::save()
{
    if (m_keepFile) {
        log(LogCategory::settings)
            .error(
                "Preferences: not saved: {} could not be read, and saving would replace what it holds; the change "
                "holds until the program ends",
                pub(m_path));
        return std::nullopt;
    }
    QString line;
    std::optional<PreferencesProblem> failed = write(&line);
    if (!failed) {
        m_unsaved.clear();
        m_retry.stop();
        const bool told = m_saveProblem.has_value();
        m_saveProblem.reset();
        if (std::exchange(m_failing, false)) {
            log(LogCategory::settings).info("Preferences: saved {} again", pub(m_path));
            Q_EMIT savedAgain();
        }
        if (told) Q_EMIT unsavedChangesChanged();
        return std::nullopt;
    }
    // The path names no secret, and the user needs it to find the file. Each
    // new cause is said once; met again, as every key typed and every retry
    // meets it, for debugging only.
    const auto why = std::pair(failed->kind, failed->cause);
    if (!m_failing || why != m_lastFailure)
        log(LogCategory::settings).error("Preferences: {}", pub(line));
    else
        log(LogCategory::settings).debug("Preferences: still {}", pub(line));
    m_lastFailure = why;
    if (!m_retry.isActive()) m_retry.start();
    const bool news = m_saveProblem != failed;
    m_saveProblem = failed;
    if (!std::exchange(m_failing, true)) Q_EMIT saveFailed(*failed);
    if (news) Q_EMIT unsavedChangesChanged();
    return failed;
}

PreferencesProblem JsonFilePreferences::problem(PreferencesProblem::Kind kind, PreferencesProblem::Cause cause,
                                                const QString& reason) const
{
    QStringList unsaved(m_unsaved.begin(), m_unsaved.end());
    unsaved.sort();
    return PreferencesProblem{kind, m_path, {}, reason, cause, unsaved};
}

std::optional<PreferencesProblem> JsonFilePreferences::write(QString* logLine)
{
    using Kind = PreferencesProblem::Kind;
    const QString folder = QFileInfo(m_path).absolutePath();
    QString folderReason;
    if (auto made = Paths::ensurePrivateDir(folder, &folderReason); !made) {
        *logLine = made.error();
        // The notice names the file already: its reason does not again.
        return problem(Kind::notSaved, folderCause(folder, folderReason), QStringLiteral("its folder ") + folderReason);
    }
    // What the next start would refuse as too large is never written: the
    // compact form when the indented one is over the cap, else nothing.
    QByteArray bytes = QJsonDocument(m_object).toJson(QJsonDocument::Indented);
    if (bytes.size() > kMaxFileBytes) bytes = QJsonDocument(m_object).toJson(QJsonDocument::Compact);
    if (bytes.size() > kMaxFileBytes) {
        *logLine = QStringLiteral("not saved: %1 would be larger than %2 bytes; the change holds until it fits")
                       .arg(m_path)
                       .arg(kMaxFileBytes);
        return problem(Kind::tooLarge, Cause::other,
                       QStringLiteral("it would be larger than %1 bytes").arg(kMaxFileBytes));
    }
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        const QString words = file.errorString();
        *logLine = QStringLiteral("cannot write %1: %2").arg(m_path, saveReason(words));
        return problem(Kind::notSaved, fileCause(m_path, errorOfWords(words)), saveReason(words));
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    errno = 0;
    const qint64 written = file.write(bytes);
    const bool flushed = file.flush();
    const int writeError = errno;
    // A write cut short (a file size limit, a full disk) may report no error
    // of its own, and the file would be committed cut off: the next start
    // would take it for damaged and set every choice back.
    if (written != bytes.size() || !flushed || file.size() != bytes.size()) {
        const qint64 kept = std::max<qint64>(file.size(), 0);
        file.cancelWriting();
        const QString cut = QStringLiteral("only %1 of %2 bytes could be written").arg(kept).arg(bytes.size());
        const QString reason = !roomReason(writeError).isEmpty()
            ? roomReason(writeError) + cut
            : cut + (writeError != 0 ? QStringLiteral(" (") + errnoText(writeError) + QLatin1Char(')') : QString());
        *logLine = QStringLiteral("cannot save %1: %2").arg(m_path, reason);
        return problem(Kind::notSaved, fileCause(m_path, writeError), reason);
    }
    if (!file.commit()) {
        const QString words = file.errorString();
        *logLine = QStringLiteral("cannot save %1: %2").arg(m_path, saveReason(words));
        return problem(Kind::notSaved, fileCause(m_path, errorOfWords(words)), saveReason(words));
    }
    return std::nullopt;
}

}  // namespace quilo::platform
