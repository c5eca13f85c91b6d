#pragma once

#include "platform/audio/MicrophoneCheck.h"
#include "platform/keys/AccessibilityTrust.h"

#include <QObject>
#include <chrono>
#include <functional>
#include <optional>

namespace quilo {

// The two permissions dictation needs, checked with the program's one probe
// for each (the recorder's and the key tap's), off the main thread so that a
// slow sound server or X server never blocks a page. Results arrive on the
// main thread; a result that a newer check has overtaken is dropped, and none
// arrives once the checker is gone. Used by the status page and onboarding.
class PermissionChecker : public QObject {
    Q_OBJECT
public:
    struct Probes {
        std::function<platform::MicrophoneCheck()> microphone;
        std::function<platform::AccessibilityStatus()> accessibility;
        // The sound server's default source and the session's X server.
        static Probes system();
    };

    // After pressing a card's button there is nothing to grant on Linux: the
    // check runs again now and once more after this delay (the user may have
    // just fixed the session).
    static constexpr auto kRecheckDelay = std::chrono::milliseconds(1000);

    explicit PermissionChecker(Probes probes = Probes::system(), QObject* parent = nullptr);
    ~PermissionChecker() override;

    // Both granted flags are false until the first check has answered.
    bool microphoneGranted() const { return m_microphone.granted(); }
    bool accessibilityGranted() const { return m_accessibility.trusted; }
    const platform::MicrophoneCheck& microphone() const { return m_microphone; }
    const platform::AccessibilityStatus& accessibility() const { return m_accessibility; }
    // Whether any check has answered yet.
    bool hasChecked() const { return m_checked; }
    // Checks are running.
    bool isChecking() const { return m_running > 0; }

    // Checks both now.
    void refresh();
    // Checks now and again after kRecheckDelay.
    void recheckSoon();

Q_SIGNALS:
    // A check answered (whether or not anything changed).
    void checked();
    // A granted flag or a reason changed.
    void changed();

private:
    void apply(quint64 generation, const platform::MicrophoneCheck& mic, const platform::AccessibilityStatus& ax);

    Probes m_probes;
    platform::MicrophoneCheck m_microphone;
    platform::AccessibilityStatus m_accessibility;
    bool m_checked = false;
    quint64 m_generation = 0;
    int m_running = 0;
};

}  // namespace quilo
