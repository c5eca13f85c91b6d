#pragma once

#include <QString>
#include <QStringList>
#include <expected>
#include <optional>

namespace quilo::platform {

// The local Ollama program: is it installed, and starting its server. On Linux
// "installed" means an `ollama` executable in a fixed folder or on PATH, and
// starting it means running `ollama serve` detached. Main thread.
class OllamaLauncher {
public:
    virtual ~OllamaLauncher() = default;

    // The executable, or none when Ollama is not installed.
    virtual std::optional<QString> executablePath() const = 0;
    // Starts the server from `executable` in the background; the error text otherwise.
    virtual std::expected<void, QString> launch(const QString& executable) = 0;

    static OllamaLauncher& shared();
    static void setShared(OllamaLauncher* launcher);  // tests; not owned
};

class LinuxOllamaLauncher final : public OllamaLauncher {
public:
    static constexpr const char* kExecutableName = "ollama";
    static constexpr const char* kServeArgument = "serve";

    // Looks in `folders` in order.
    explicit LinuxOllamaLauncher(QStringList folders = defaultFolders());

    // /usr/local/bin, /usr/bin, ~/.local/bin, then the absolute folders of PATH.
    static QStringList defaultFolders();

    std::optional<QString> executablePath() const override;
    // No shell, the single argument "serve", output to /dev/null.
    std::expected<void, QString> launch(const QString& executable) override;

private:
    QStringList m_folders;
};

// Says what the test sets and records the launches.
class FakeOllamaLauncher final : public OllamaLauncher {
public:
    std::optional<QString> executablePath() const override { return installedPath; }
    std::expected<void, QString> launch(const QString& executable) override
    {
        launched.append(executable);
        if (launchError) return std::unexpected(*launchError);
        return {};
    }

    std::optional<QString> installedPath;
    std::optional<QString> launchError;
    QStringList launched;
};

}  // namespace quilo::platform
