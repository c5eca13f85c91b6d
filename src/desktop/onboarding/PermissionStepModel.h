#pragma once

#include "platform/audio/MicrophoneCheck.h"
#include "platform/keys/AccessibilityTrust.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

namespace quilo {

// The two permission probes, the program's own (the status page's). Each may
// block (sound server, X server): they run off the main thread.
struct PermissionProbes {
    std::function<platform::MicrophoneCheck()> microphone;
    std::function<platform::AccessibilityStatus()> accessibility;
    // Past this a probe counts as missing.
    std::chrono::milliseconds timeout{4000};

    static PermissionProbes system();
};

// One permission step. Linux grants nothing per application: the microphone
// is there when the sound server answers with a real capture source, and
// "Accessibility" when the session is X11 with RECORD and XTEST. So the step
// probes, says what is missing, and checks again on request, when the
// program becomes active, and (for Accessibility) every second until it
// holds. A probe that does not answer in time counts as missing; its late
// answer is dropped. Main thread.
class PermissionStepModel : public QObject {
    Q_OBJECT
public:
    enum class Kind { microphone, accessibility };
    enum class State { checking, granted, denied, missing };

    static constexpr auto kPollInterval = std::chrono::milliseconds(1000);

    PermissionStepModel(Kind kind, PermissionProbes probes = PermissionProbes::system(), QObject* parent = nullptr);
    ~PermissionStepModel() override;

    Kind kind() const { return m_kind; }
    State state() const { return m_state; }
    bool isGranted() const { return m_state == State::granted; }
    // Why Accessibility is missing, in English (for the log).
    QString reason() const { return m_reason; }
    // Known once Accessibility has been checked: global keys and typing into
    // other windows cannot work in a Wayland session.
    bool isWaylandSession() const { return m_wayland; }
    // On Wayland the user may go on without Accessibility, warned.
    bool continueEnabled() const { return isGranted() || (m_kind == Kind::accessibility && m_wayland); }

    // Probes now (a probe already running is overtaken).
    void check();
    // Accessibility: probe every second until granted; stops when the step goes.
    void startPolling();
    void stopPolling();

Q_SIGNALS:
    void changed();

private:
    void apply(quint64 generation, State state, QString reason, bool wayland);

    Kind m_kind;
    PermissionProbes m_probes;
    State m_state = State::checking;
    QString m_reason;
    bool m_wayland = false;
    quint64 m_generation = 0;
    bool m_polling = false;
    QTimer m_poll;
};

}  // namespace quilo
