/*
 * Mutes the default output for the length of a session and afterwards gives each device back the
 * mute flag it had. A session mutes at once and again on each timer tick, so an output that
 * becomes the default midway is muted too. States are kept per device name: those of the running
 * session in one map, those that could not be restored in another. Both are mirrored in a small
 * JSON note on disk, from which the next launch can undo mutes that a crash left behind.
 */
#include "desktop/pipeline/SystemVolumeController.h"

#include "core/FileWrite.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "platform/PlatformFactory.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace quilo {

namespace {

Logger& recordingLog() { return log(LogCategory::recording); }

QString idText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

QJsonObject toJson(const SystemVolumeController::SavedState& state)
{
    return {{QStringLiteral("index"), qint64(state.deviceIndex)},
            {QStringLiteral("name"), state.deviceName},
            {QStringLiteral("wasMuted"), state.wasMuted}};
}

// Turns one entry of the note back into a state, or gives nothing when a field is missing, has the
// wrong type or the name is empty. A missing field reads as undefined and so fails its type check.
std::optional<SystemVolumeController::SavedState> fromJson(const QJsonValue& value)
{
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue index = object.value(QStringLiteral("index"));
    const QJsonValue name = object.value(QStringLiteral("name"));
    const QJsonValue wasMuted = object.value(QStringLiteral("wasMuted"));
    if (!index.isDouble() || !name.isString() || name.toString().isEmpty() || !wasMuted.isBool()) return std::nullopt;
    const double raw = index.toDouble();
    // Checked before the cast, because converting a double outside the range of the target integer
    // is undefined behaviour. 4294967295 still passes, 4294967296 does not.
    if (raw < 0 || raw > double(UINT32_MAX)) return std::nullopt;
    return SystemVolumeController::SavedState{std::uint32_t(raw), name.toString(), wasMuted.toBool()};
}

// The cause of a failed write or removal of the note at `path`, from the
// system's error number (0 when not known), else from a look at its folder.
MuteNoteFailure::Cause muteNoteFailureCause(const QString& path, int error)
{
    using Cause = MuteNoteFailure::Cause;
    switch (error) {
    case ENOSPC:
    case EDQUOT: return Cause::noSpace;
    case EFBIG: return Cause::fileSizeLimit;
    case EROFS: return Cause::readOnlyDisk;
    case EACCES:
    case EPERM: return Cause::notWritable;
    default: break;
    }
    if (path.isEmpty()) return Cause::other;
    const QFileInfo folder(QFileInfo(path).absolutePath());
    // Asked before the folder's own permissions, since a folder on a read-only disk can also count
    // as not writable and would then get the less exact cause.
    if (Paths::isOnReadOnlyDisk(folder.absoluteFilePath())) return Cause::readOnlyDisk;
    if (folder.isDir() && !folder.isWritable()) return Cause::notWritable;
    return Cause::other;
}

}  // namespace

SystemVolumeController& SystemVolumeController::shared()
{
    static auto* controller = new SystemVolumeController(platform::PlatformFactory::volumeBackend());
    return *controller;
}

SystemVolumeController::SystemVolumeController(platform::AudioVolumeBackend& backend, DirectoryProvider stateDirectory,
                                               std::chrono::milliseconds muteMonitorInterval, QObject* parent)
    : QObject(parent), m_backend(backend), m_muteMonitorInterval(muteMonitorInterval),
      m_stateDirectory(std::move(stateDirectory))
{
    if (!m_stateDirectory) m_stateDirectory = &Paths::privateTempDir;
}

SystemVolumeController::~SystemVolumeController() = default;

// Gives nothing when no muting is wanted. A call during a running session gets that session's ID
// and is not counted, so the first endMuteSession with that ID ends it for all holders.
std::optional<QUuid> SystemVolumeController::beginMuteSession(bool shouldMute)
{
    if (!shouldMute) return std::nullopt;
    if (m_activeSessionID) {
        recordingLog().debug("SystemVolumeController: reusing active mute session {}", pub(idText(*m_activeSessionID)));
        return m_activeSessionID;
    }
    const QUuid sessionID = QUuid::createUuid();
    // Set before muteCurrentDevice runs, which does nothing for an ID that is not the active one.
    // m_unrestored is not cleared with the other records: its devices still wait for their state.
    m_activeSessionID = sessionID;
    m_saved.reset();
    m_savedByDevice.clear();
    m_unavailableDevicesLogged.clear();
    muteCurrentDevice(sessionID);
    startMuteMonitor(sessionID);
    recordingLog().debug("SystemVolumeController: mute session started {}", pub(idText(sessionID)));
    return sessionID;
}

// Runs at the start of a session and on each tick. A device met for the first time is saved, noted
// and muted; one already saved is only kept muted.
void SystemVolumeController::muteCurrentDevice(const QUuid& sessionID)
{
    if (m_activeSessionID != sessionID) return;
    const std::optional<platform::OutputDevice> device = m_backend.defaultOutputDevice();
    if (!device) {
        recordingLog().debug("SystemVolumeController: no default output device during mute session");
        return;
    }
    // The flag of a known device is now this session's own mute. Saving it again would record the
    // device as muted by the user and leave it so at the end.
    if (auto known = m_savedByDevice.find(device->name); known != m_savedByDevice.end()) {
        remuteIfDrifted(known->second);
        return;
    }
    const std::optional<bool> wasMuted = m_backend.isMuted(*device);
    if (!wasMuted) {
        // Logged once per device, or each tick would repeat the line.
        if (!m_unavailableDevicesLogged.contains(device->name)) {
            m_unavailableDevicesLogged.insert(device->name);
            recordingLog().debug("SystemVolumeController: device {} has no settable mute", pub(device->index));
        }
        return;
    }
    // An output still muted by an earlier session that could not be restored:
    // what the user had is that session's saved state, not today's flag.
    bool userMuted = *wasMuted;
    // Example: an earlier session saved wasMuted=false but could not unmute the device, so it
    // reads true today. Taking false from the old entry lets the end of this session unmute it.
    const bool leftOver = m_unrestored.contains(device->name);
    if (leftOver) {
        userMuted = m_unrestored.at(device->name).wasMuted;
        m_unrestored.erase(device->name);
    }
    const SavedState state{device->index, device->name, userMuted};
    // Noted before muting, so that a crash in between never leaves the user muted unnoticed.
    m_savedByDevice.insert_or_assign(device->name, state);
    // Muting goes on even when the note could not be written; the result only tells whether a
    // refused mute has to take its entry out again.
    const bool noted = writeSessionFile();
    // A refused write is tried again at the next tick.
    if (!m_backend.setMuted(*device, true)) {
        // Without its entry the device counts as new at the next tick and gets the full save and
        // mute again. A left-over state goes back to m_unrestored, so the user's own setting is
        // not lost.
        m_savedByDevice.erase(device->name);
        if (leftOver) m_unrestored.insert_or_assign(device->name, state);
        // A note the disk did not take is still the one from before, which says just this.
        if (noted) writeSessionFile();
        return;
    }
    m_unavailableDevicesLogged.remove(device->name);
    // Keeps the state of the first device muted in this session; later devices are found only in
    // the map.
    if (!m_saved) m_saved = state;
    recordingLog().debug("SystemVolumeController: muted device {} (saved muted={})", pub(device->index),
                         pub(*wasMuted));
}

void SystemVolumeController::remuteIfDrifted(const SavedState& state)
{
    const platform::OutputDevice device{state.deviceIndex, state.deviceName};
    // Only a definite "not muted" goes on. An empty answer, from a device whose flag cannot be
    // read, also differs from false and returns here.
    if (m_backend.isMuted(device) != false) return;
    if (m_backend.setMuted(device, true))
        recordingLog().notice("SystemVolumeController: re-muted active recording after mute drift on device {}",
                              pub(state.deviceIndex));
}

void SystemVolumeController::startMuteMonitor(const QUuid& sessionID)
{
    m_muteMonitorTimer = std::make_unique<QTimer>();
    m_muteMonitorTimer->setInterval(m_muteMonitorInterval);
    connect(m_muteMonitorTimer.get(), &QTimer::timeout, this, [this, sessionID] {
        // The timer carries the ID of the session it was started for, so a tick for any other
        // session stops it instead of muting.
        if (m_activeSessionID != sessionID) {
            if (m_muteMonitorTimer) m_muteMonitorTimer->stop();
            return;
        }
        muteCurrentDevice(sessionID);
    });
    m_muteMonitorTimer->start();
}

// Ends the session only for the ID that is active, so a late call from an earlier holder cannot
// unmute a newer session.
void SystemVolumeController::endMuteSession(const QUuid& sessionID)
{
    if (!m_activeSessionID || *m_activeSessionID != sessionID) {
        recordingLog().notice("SystemVolumeController: ignored stale restore for session {}", pub(idText(sessionID)));
        return;
    }
    m_activeSessionID.reset();
    if (m_muteMonitorTimer) {
        m_muteMonitorTimer->stop();
        m_muteMonitorTimer.reset();
    }
    // Taking the states out also empties the map, so the note written below lists only devices
    // that could not be restored.
    const auto states = std::exchange(m_savedByDevice, {});
    m_unavailableDevicesLogged.clear();
    m_saved.reset();
    for (const auto& [name, state] : states)
        if (!restoreSavedState(state)) m_unrestored.insert_or_assign(name, state);
    // Entries from earlier sessions count here too, so the note stays until the last of them is
    // settled. If the speakers are restored and a headset refuses, the new note holds just the
    // headset.
    if (m_unrestored.empty())
        removeSessionFile();
    else
        writeSessionFile();
    recordingLog().debug("SystemVolumeController: mute session ended {}, restoredDevices={}", pub(idText(sessionID)),
                         pub(qint64(states.size())));
}

// Sets the saved flag whichever way it points, so a device the user had muted stays muted. False
// tells the caller to keep the state.
bool SystemVolumeController::restoreSavedState(const SavedState& state)
{
    if (!m_backend.setMuted({state.deviceIndex, state.deviceName}, state.wasMuted)) {
        recordingLog().error("SystemVolumeController: could not restore device {} mute to {}; kept for the next launch",
                             pub(state.deviceIndex), pub(state.wasMuted));
        return false;
    }
    recordingLog().debug("SystemVolumeController: restored device {} mute to {}", pub(state.deviceIndex),
                         pub(state.wasMuted));
    return true;
}

std::optional<QString> SystemVolumeController::sessionFilePath() const
{
    auto directory = m_stateDirectory();
    if (!directory) return std::nullopt;
    return *directory + QLatin1Char('/') + QLatin1String(kSessionFileName);
}

// Writes the whole note anew from both maps and returns whether the disk took it. Change the maps
// first, then call this.
bool SystemVolumeController::writeSessionFile()
{
    const auto directory = m_stateDirectory();
    if (!directory) {
        recordingLog().error("SystemVolumeController: no private folder to note the mute session in: {}",
                             pub(directory.error()));
        noteOutcome(MuteNoteFailure{false, {}, directory.error(), MuteNoteFailure::Cause::other});
        return false;
    }
    const QString path = *directory + QLatin1Char('/') + QLatin1String(kSessionFileName);
    QJsonArray devices;
    for (const auto& [name, state] : m_savedByDevice) devices.append(toJson(state));
    // A name in both maps is written once, with the running session's state.
    for (const auto& [name, state] : m_unrestored)
        if (!m_savedByDevice.contains(name)) devices.append(toJson(state));
    const QByteArray note =
        QJsonDocument(QJsonObject{{QStringLiteral("devices"), devices}}).toJson(QJsonDocument::Compact);
    if (auto written = writeWholeFile(path, note, true); !written) {
        recordingLog().error("SystemVolumeController: cannot note the mute session: {}: {}", pub(path),
                             pub(written.error().words));
        noteOutcome(
            MuteNoteFailure{false, path, written.error().words, muteNoteFailureCause(path, written.error().code)});
        return false;
    }
    noteOutcome(std::nullopt);
    return true;
}

void SystemVolumeController::removeSessionFile()
{
    const std::optional<QString> path = sessionFilePath();
    if (!path) return;
    // A note that is already gone is as good as removed, so ENOENT counts as success.
    if (::unlink(QFile::encodeName(*path).constData()) != 0 && errno != ENOENT) {
        // Copied at once, because the calls that follow may change errno.
        const int error = errno;
        const QString words = QString::fromLocal8Bit(std::strerror(error));
        recordingLog().error("SystemVolumeController: cannot remove the note of the mute session: {}: {}", pub(*path),
                             pub(words));
        noteOutcome(MuteNoteFailure{true, *path, words, muteNoteFailureCause(*path, error)});
        return;
    }
    noteOutcome(std::nullopt);
}

// Takes the result of each write or removal of the note and emits noteFailed for the first failure
// in a row only. Two failures, a success and another failure emit it twice.
void SystemVolumeController::noteOutcome(std::optional<MuteNoteFailure> failure)
{
    if (!failure) {
        m_noteFailing = false;
        return;
    }
    if (std::exchange(m_noteFailing, true)) return;
    Q_EMIT noteFailed(*failure);
}

void SystemVolumeController::restoreAfterUnexpectedExit()
{
    // During a session the note describes mutes that are still wanted, and undoing them would
    // unmute the recording.
    if (m_activeSessionID) return;
    const std::optional<QString> path = sessionFilePath();
    if (!path) return;
    QFile file(*path);
    if (!file.exists()) return;
    if (!file.open(QIODevice::ReadOnly)) {
        recordingLog().error("SystemVolumeController: cannot read the unfinished mute session: {}",
                             pub(file.errorString()));
        return;
    }
    constexpr qint64 kMaxSessionFileSize = 64 * 1024;
    // At most 65536 bytes are read. A longer note is cut off there, no longer parses and is
    // discarded below.
    const QByteArray data = file.read(kMaxSessionFileSize);
    file.close();
    const QJsonDocument document = QJsonDocument::fromJson(data);
    const QJsonValue devices = document.object().value(QStringLiteral("devices"));
    if (!document.isObject() || !devices.isArray()) {
        recordingLog().error("SystemVolumeController: discarded an unreadable mute session file");
        removeSessionFile();
        return;
    }

    // Only unmuting is ever needed: a session never unmutes anything.
    for (const QJsonValue& value : devices.toArray()) {
        // An entry that cannot be read is skipped, and is gone once the note is removed or
        // rewritten at the end.
        const std::optional<SavedState> state = fromJson(value);
        if (!state) continue;
        if (state->wasMuted) continue;
        const platform::OutputDevice device{state->deviceIndex, state->deviceName};
        const std::optional<bool> muted = m_backend.isMuted(device);
        // An unreadable flag and a refused unmute both keep the entry. A device that is already
        // unmuted needs nothing and drops out of the note.
        if (!muted || (*muted && !m_backend.setMuted(device, false))) {
            // Gone or unreachable for now: try again at the next launch.
            m_unrestored.insert_or_assign(state->deviceName, *state);
            continue;
        }
        if (*muted)
            recordingLog().notice("SystemVolumeController: restored device {} left muted by an unfinished session",
                                  pub(state->deviceIndex));
    }
    // No session is active, so the note is now rewritten from the devices still waiting, or
    // removed when there are none.
    if (m_unrestored.empty())
        removeSessionFile();
    else
        writeSessionFile();
}

}  // namespace quilo
