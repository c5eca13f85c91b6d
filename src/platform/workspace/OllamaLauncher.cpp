/*
 * Finds the ollama executable in a list of folders and starts its server as a separate process. A
 * launcher given to setShared takes the place of the factory's one. The Linux launcher searches
 * its folders anew on each call and keeps no result, so a program installed meanwhile is found the
 * next time, and launch checks the path it gets itself instead of relying on an earlier search.
 */
#include "platform/workspace/OllamaLauncher.h"

#include "platform/PlatformFactory.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace quilo::platform {

namespace {
OllamaLauncher* g_shared = nullptr;
}

OllamaLauncher& OllamaLauncher::shared()
{
    if (g_shared) return *g_shared;
    return PlatformFactory::ollamaLauncher();
}

void OllamaLauncher::setShared(OllamaLauncher* launcher) { g_shared = launcher; }

LinuxOllamaLauncher::LinuxOllamaLauncher(QStringList folders) : m_folders(std::move(folders)) {}

QStringList LinuxOllamaLauncher::defaultFolders()
{
    QStringList folders{QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/bin"),
                        QDir::homePath() + QStringLiteral("/.local/bin")};
    // PATH entries go after the fixed folders, so a copy in /usr/bin wins over one further along
    // PATH.
    const QString path = qEnvironmentVariable("PATH");
    for (const QString& entry : path.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // A relative entry would make the answer depend on the working folder.
        if (QDir::isAbsolutePath(entry) && !folders.contains(entry)) folders.append(entry);
    }
    return folders;
}

std::optional<QString> LinuxOllamaLauncher::executablePath() const
{
    for (const QString& folder : m_folders) {
        const QFileInfo info(QDir(folder).filePath(QString::fromLatin1(kExecutableName)));
        // A folder of that name, or a file without execute permission, does not end the search.
        if (info.isFile() && info.isExecutable()) return info.absoluteFilePath();
    }
    return std::nullopt;
}

std::expected<void, QString> LinuxOllamaLauncher::launch(const QString& executable)
{
    const QFileInfo info(executable);
    if (!info.isAbsolute() || !info.isFile() || !info.isExecutable())
        return std::unexpected(QStringLiteral("not an executable file"));
    QProcess process;
    process.setProgram(info.absoluteFilePath());
    process.setArguments({QString::fromLatin1(kServeArgument)});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setWorkingDirectory(QDir::homePath());
    // Reports only a failure to start; a server that exits later is not noticed here.
    if (!process.startDetached()) return std::unexpected(process.errorString());
    return {};
}

}  // namespace quilo::platform
