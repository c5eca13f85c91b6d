#pragma once

#include "core/Paths.h"
#include "desktop/pipeline/MuteNoteFailure.h"
#include "platform/volume/AudioVolumeBackend.h"

#include <QObject>
#include <QSet>
#include <QTimer>
#include <QUuid>
#include <chrono>
#include <map>
#include <memory>
#include <optional>

namespace quilo {

// What the coordinator asks of output muting.
class VolumeController {
public:
    virtual ~VolumeController() = default;
    // Starts or joins a mute session; none when muting is not wanted.
    virtual std::optional<QUuid> beginMuteSession(bool shouldMute) = 0;
    // Ends the open session when `sessionID` is its identifier and puts every
    // muted output back as it was; any other identifier is ignored.
    virtual void endMuteSession(const QUuid& sessionID) = 0;
};

// Silences the system's output while the user dictates. A session mutes the
// default output, re-mutes it once a second if someone unmutes it, mutes a new
// default output too, and at its end gives each output the mute flag it had.
// Each muted output is also noted in the private temporary folder, so that the
// next launch can unmute what a crashed run left muted. Main thread only.
class SystemVolumeController : public QObject, public VolumeController {
    Q_OBJECT

public:
    static constexpr auto kMuteMonitorInterval = std::chrono::milliseconds(1000);
    static constexpr const char* kSessionFileName = "quilo_mute_session.json";

    // One output muted in the current session, with the flag it had before.
    struct SavedState {
        std::uint32_t deviceIndex = 0;
        QString deviceName;
        bool wasMuted = false;
        friend bool operator==(const SavedState&, const SavedState&) = default;
    };

    static SystemVolumeController& shared();
    // The session file goes to `stateDirectory` when given, else to the
    // private temporary folder.
    explicit SystemVolumeController(platform::AudioVolumeBackend& backend, DirectoryProvider stateDirectory = {},
                                    std::chrono::milliseconds muteMonitorInterval = kMuteMonitorInterval,
                                    QObject* parent = nullptr);
    ~SystemVolumeController() override;

    std::optional<QUuid> beginMuteSession(bool shouldMute) override;
    void endMuteSession(const QUuid& sessionID) override;

    std::optional<QUuid> activeSessionID() const { return m_activeSessionID; }
    // The first output muted in the open session.
    std::optional<SavedState> saved() const { return m_saved; }

    // Unmutes what a session of an earlier run left muted because that run
    // ended without closing it. For launch, before any session begins.
    void restoreAfterUnexpectedExit();

Q_SIGNALS:
    // The note of muted outputs could not be written or removed. Said once
    // when the note starts failing, and again only after a write or removal
    // of it worked.
    void noteFailed(const quilo::MuteNoteFailure& failure);

private:
    void muteCurrentDevice(const QUuid& sessionID);
    void remuteIfDrifted(const SavedState& state);
    void startMuteMonitor(const QUuid& sessionID);
    bool restoreSavedState(const SavedState& state);
    bool writeSessionFile();
    void removeSessionFile();
    // Records how the last write or removal of the note went.
    void noteOutcome(std::optional<MuteNoteFailure> failure);
    std::optional<QString> sessionFilePath() const;

    std::optional<SavedState> m_saved;
    std::optional<QUuid> m_activeSessionID;
    std::map<QString, SavedState> m_savedByDevice;  // keyed by output name
    // Outputs a session muted but could not restore (or that an unfinished run
    // left muted): kept in the session file until a later restore succeeds.
    std::map<QString, SavedState> m_unrestored;
    QSet<QString> m_unavailableDevicesLogged;
    std::unique_ptr<QTimer> m_muteMonitorTimer;
    platform::AudioVolumeBackend& m_backend;
    std::chrono::milliseconds m_muteMonitorInterval;
    DirectoryProvider m_stateDirectory;
    bool m_noteFailing = false;
};

}  // namespace quilo
