// The mute session file that a run which ended without closing its session
// leaves in the private temporary folder, read back at the next launch to
// unmute what that run muted. Whatever lies there at launch is read as it is.
//
// Input: the sound server's answers up to the first NUL (per question a byte:
// whether an output is muted, can be read, takes the new flag), then the
// file's bytes.

#include "core/Log.h"
#include "desktop/pipeline/SystemVolumeController.h"
#include "fuzz/FuzzTarget.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>

namespace {

using namespace quilo;

// A sound server whose every answer comes from the input; outputs it is
// asked about are remembered with what was written to them.
class ScriptedVolumeBackend final : public platform::AudioVolumeBackend {
public:
    explicit ScriptedVolumeBackend(std::span<const std::uint8_t> answers) : m_answers(answers) {}

    std::optional<platform::OutputDevice> defaultOutputDevice() override { return std::nullopt; }

    std::optional<bool> isMuted(const platform::OutputDevice& device) override
    {
        asked.insert(device.name);
        switch (next() % 3) {
        case 0: return true;
        case 1: return false;
        default: return std::nullopt;  // gone, or no server
        }
    }

    bool setMuted(const platform::OutputDevice& device, bool muted) override
    {
        const bool accepted = next() % 4 != 0;
        if (accepted) writes.append({device.name, muted});
        return accepted;
    }

    QSet<QString> asked;
    QList<std::pair<QString, bool>> writes;

private:
    std::uint8_t next() { return m_answers.empty() ? 0 : m_answers[m_position++ % m_answers.size()]; }

    std::span<const std::uint8_t> m_answers;
    std::size_t m_position = 0;
};

// The names of the outputs a session file notes as unmuted before the
// session, as the program writes it: {"devices": [{"index", "name", "wasMuted"}]}.
QSet<QString> unmutedBefore(const QByteArray& file)
{
    QSet<QString> names;
    for (const QJsonValue& value : QJsonDocument::fromJson(file).object().value(QStringLiteral("devices")).toArray()) {
        const QJsonObject device = value.toObject();
        if (device.value(QStringLiteral("wasMuted")) == QJsonValue(false))
            names.insert(device.value(QStringLiteral("name")).toString());
    }
    return names;
}

}  // namespace

QUILO_FUZZ_TARGET(mute_session)
{
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/quilo-fuzz-mute-XXXXXX"));
    static const bool quiet = [] {
        setStderrLogging(false);
        return true;
    }();
    (void)quiet;
    if (!folder.isValid()) return 0;
    const QString path = folder.filePath(QString::fromLatin1(SystemVolumeController::kSessionFileName));

    fuzz::Input in(data, size);
    ScriptedVolumeBackend backend(in.until(0));
    const auto contents = in.rest();
    const QByteArray written(reinterpret_cast<const char*>(contents.data()), qsizetype(contents.size()));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(written) != written.size()) return 0;
    }

    SystemVolumeController controller(backend, [] { return std::expected<QString, QString>(folder.path()); });
    controller.restoreAfterUnexpectedExit();

    // Only outputs the file notes as unmuted before the session are asked
    // about, and only ever unmuted.
    const QSet<QString> unmuted = unmutedBefore(written);
    for (const QString& name : backend.asked) QUILO_FUZZ_EXPECT(unmuted.contains(name));
    for (const auto& [name, muted] : backend.writes) QUILO_FUZZ_EXPECT(!muted && unmuted.contains(name));

    // What is left is a session file the program can read again, noting only
    // outputs of the first one; an unreadable file is removed.
    QFile left(path);
    if (left.open(QIODevice::ReadOnly)) {
        const QByteArray again = left.readAll();
        const QJsonDocument document = QJsonDocument::fromJson(again);
        QUILO_FUZZ_EXPECT(document.isObject() && document.object().value(QStringLiteral("devices")).isArray());
        QUILO_FUZZ_EXPECT(!document.object().value(QStringLiteral("devices")).toArray().isEmpty());
        for (const QString& name : unmutedBefore(again)) QUILO_FUZZ_EXPECT(unmuted.contains(name));
        left.close();
        QFile::remove(path);
    }
    return 0;
}
