/*
 * Turns starting at login on and off through a desktop entry in the user's autostart folder, and
 * reads the state back from such files. A query looks at the user's entry first, then at the
 * system folders in order, and the first entry found decides. Registering overwrites the user's
 * entry; unregistering removes it, or replaces it with a hiding one where a system entry would
 * take over. A failed write or removal reports the path, the system's words and a cause, taken
 * from the errno value or else from the state of the folder.
 */
#include "platform/login/XdgAutostartLoginItem.h"

#include "core/FileWrite.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "platform/PlatformFactory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>

namespace quilo::platform {

namespace {
// Unset, empty and relative values all come back empty, so the caller needs a single test before
// using its default.
QString environmentPath(const char* name)
{
    const QString value = qEnvironmentVariable(name);
    // XDG base directories: a relative path is invalid and ignored.
    return QDir::isAbsolutePath(value) ? value : QString();
}

QString defaultConfigHome()
{
    const QString configured = environmentPath("XDG_CONFIG_HOME");
    return configured.isEmpty() ? QDir::homePath() + QStringLiteral("/.config") : configured;
}

QStringList defaultSystemConfigDirs()
{
    QStringList dirs;
    // Relative items are dropped one by one: "etc:/opt/xdg" leaves just "/opt/xdg". The default
    // applies only when nothing is left.
    for (const QString& dir : qEnvironmentVariable("XDG_CONFIG_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(dir)) dirs << dir;
    return dirs.isEmpty() ? QStringList{QStringLiteral("/etc/xdg")} : dirs;
}

// Whether an autostart entry starts its program: it exists and neither hides
// itself nor is switched off the way GNOME's session does it.
std::optional<bool> entryStartsProgram(const QString& path)
{
    QFile file(path);
    // No value means "no entry here" and lets the caller go on to the next folder. A file that
    // exists but cannot be opened gives false instead, which ends the search.
    if (!file.exists()) return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) return false;
    bool inMainGroup = false;
    bool starts = true;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Keys count only inside this group; the same key under another header, such as an
            // action's, says nothing about the entry itself.
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup) continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0) continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        // Either key is enough to switch the entry off, and no later line switches it on again.
        // The comparison is exact, so "True" does not hide it.
        if (key == QLatin1String("Hidden") && value == QLatin1String("true")) starts = false;
        if (key == QLatin1String("X-GNOME-Autostart-enabled") && value == QLatin1String("false")) starts = false;
    }
    return starts;
}

using Cause = LoginItemError::Cause;

Cause causeOf(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT: return Cause::noSpace;
    case EFBIG: return Cause::fileSizeLimit;
    case EROFS: return Cause::readOnlyDisk;
    case EACCES:
    case EPERM: return Cause::notWritable;
    case ENOTDIR: return Cause::notAFolder;
    default: return Cause::other;
    }
}

// Why `path` (the entry or its folder) could not be written or removed: from
// the system's error, else from a look at the folder.
Cause causeAt(const QString& path, int error)
{
    // An error of 0, passed where no errno is at hand, maps to `other` and so leads on to the
    // checks of the folder.
    if (const Cause cause = causeOf(error); cause != Cause::other) return cause;
    const QFileInfo folder(QFileInfo(path).absolutePath());
    if (folder.exists() && !folder.isDir()) return Cause::notAFolder;
    if (Paths::isOnReadOnlyDisk(folder.absoluteFilePath())) return Cause::readOnlyDisk;
    if (folder.exists() && !folder.isWritable()) return Cause::notWritable;
    return Cause::other;
}

LoginItemError failureAt(const QString& path, const QString& words, int error)
{
    // `path` and `words` are filled in together, so a "%2" inside the path is not taken for a
    // placeholder.
    return LoginItemError{QStringLiteral("%1: %2").arg(path, words), causeAt(path, error)};
}

QString entryFileName(const QString& applicationId) { return applicationId + QStringLiteral(".desktop"); }

LoginItem* g_shared = nullptr;
}  // namespace

LoginItem& LoginItem::shared()
{
    // A login item set by a test wins; setting null brings the platform's own back.
    if (g_shared) return *g_shared;
    return PlatformFactory::loginItem();
}

void LoginItem::setShared(LoginItem* item) { g_shared = item; }

// The environment is read once, here, and only for arguments left empty; later changes to it do
// not move the entry.
XdgAutostartLoginItem::XdgAutostartLoginItem(QString applicationId, QString executable, QString configHome,
                                             QStringList systemConfigDirs)
    : m_applicationId(std::move(applicationId)), m_executable(std::move(executable)),
      m_configHome(configHome.isEmpty() ? defaultConfigHome() : std::move(configHome)),
      m_systemConfigDirs(systemConfigDirs.isEmpty() ? defaultSystemConfigDirs() : std::move(systemConfigDirs))
{}

QString XdgAutostartLoginItem::entryPath() const
{
    return m_configHome + QStringLiteral("/autostart/") + entryFileName(m_applicationId);
}

bool XdgAutostartLoginItem::systemEntryStartsProgram() const
{
    // The first system folder that has the entry decides.
    for (const QString& dir : m_systemConfigDirs)
        if (auto starts = entryStartsProgram(dir + QStringLiteral("/autostart/") + entryFileName(m_applicationId)))
            return *starts;
    return false;
}

bool XdgAutostartLoginItem::isRegistered() const
{
    // The user's entry overrides a system entry of the same name.
    if (auto starts = entryStartsProgram(entryPath())) return *starts;
    return systemEntryStartsProgram();
}

// Applies three layers, whose order matters: quoting, doubling of percent signs, then string
// escapes. The argument /opt/a b$ is first quoted as "/opt/a b\$" and ends up as "/opt/a b\\$",
// because the last layer doubles the backslash that the first one added.
QString XdgAutostartLoginItem::execArgument(const QString& argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    static const QString escapedInQuotes = QStringLiteral("\"`$\\");
    // An empty argument is written as a pair of quotes, since without them it would vanish from
    // the command line.
    bool needsQuotes = argument.isEmpty();
    for (QChar c : argument) needsQuotes = needsQuotes || reserved.contains(c);
    QString quoted;
    if (needsQuotes) {
        quoted += QLatin1Char('"');
        for (QChar c : argument) {
            if (escapedInQuotes.contains(c)) quoted += QLatin1Char('\\');
            quoted += c;
        }
        quoted += QLatin1Char('"');
    } else {
        quoted = argument;
    }
    // A literal percent sign is written twice, quoted or not (field codes).
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // The key's value is a string: its own escapes apply on top.
    QString value;
    // A backslash in the argument thus becomes four: two from the quoting, each doubled here.
    for (QChar c : quoted) {
        switch (c.unicode()) {
        case '\\': value += QStringLiteral("\\\\"); break;
        case '\n': value += QStringLiteral("\\n"); break;
        case '\t': value += QStringLiteral("\\t"); break;
        case '\r': value += QStringLiteral("\\r"); break;
        default: value += c;
        }
    }
    return value;
}

QString XdgAutostartLoginItem::entryText() const
{
    // Both values go in with one call: a path holding "%2" arrives as "%%2", and a second,
    // separate pass would put the icon name into it.
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Version=1.4\n"
               "Name=Quilo Desktop\n"
               "Exec=%1\n"
               "Icon=%2\n"
               "Terminal=false\n"
               "X-GNOME-Autostart-enabled=true\n")
        .arg(execArgument(m_executable), m_applicationId);
}

std::expected<void, LoginItemError> XdgAutostartLoginItem::write(const QString& text)
{
    const QString path = entryPath();
    const QString folder = QFileInfo(path).path();
    if (!QDir().mkpath(folder)) {
        const QFileInfo made(folder);
        // mkpath reports only success or failure, so there is no error number to pass and the
        // cause comes from looking at the disk.
        LoginItemError error = failureAt(folder, QStringLiteral("cannot create the folder"), 0);
        // failureAt examines the parent of the path it is given, so a file standing where the
        // autostart folder itself belongs has to be looked for here.
        if (made.exists() && !made.isDir()) error.cause = Cause::notAFolder;
        return std::unexpected(error);
    }
    // Every byte of the entry reaches the disk before it takes the old one's
    // place: an entry cut short by a full disk would start nothing at login.
    if (auto written = writeWholeFile(path, text.toUtf8()); !written)
        return std::unexpected(failureAt(path, written.error().words, written.error().code));
    return {};
}

std::expected<void, LoginItemError> XdgAutostartLoginItem::registerItem()
{
    // Checked before anything is written, so an entry already in place stays as it was.
    if (!QDir::isAbsolutePath(m_executable))
        return std::unexpected(LoginItemError{QStringLiteral("the program's own path is unknown")});
    if (auto written = write(entryText()); !written) return written;
    log(LogCategory::settings).info("LoginItem: autostart entry written");
    return {};
}

std::expected<void, LoginItemError> XdgAutostartLoginItem::unregisterItem()
{
    // Only the system folders are asked, because they decide once the user's entry is gone.
    if (systemEntryStartsProgram()) {
        // Removing our entry would let the system's start the program: hide it instead.
        if (auto written =
                write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Quilo Desktop\nHidden=true\n"));
            !written)
            return written;
        log(LogCategory::settings).info("LoginItem: system autostart entry hidden");
        return {};
    }
    QFile file(entryPath());
    // An entry that is already missing counts as success, so unregistering twice is no error.
    if (file.exists() && !file.remove()) return std::unexpected(failureAt(entryPath(), file.errorString(), 0));
    log(LogCategory::settings).info("LoginItem: autostart entry removed");
    return {};
}

}  // namespace quilo::platform
