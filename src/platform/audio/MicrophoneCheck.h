#pragma once

#include "platform/audio/AudioInput.h"

namespace quilo::platform {

// Whether dictation can record: the sound server answers and its default
// source is a real capture source, not the monitor of an output. Made of the
// very probes the recorder relies on, so the status page, onboarding and the
// recorder never disagree.
struct MicrophoneCheck {
    enum class Problem {
        none,
        refused,         // the sound server refuses this program
        noUsableSource,  // no server, no default source, or the default source is a monitor
    };
    Problem problem = Problem::noUsableSource;

    bool granted() const { return problem == Problem::none; }
    friend bool operator==(const MicrophoneCheck&, const MicrophoneCheck&) = default;
};

// Blocking (it talks to the sound server): call it off the main thread.
MicrophoneCheck checkMicrophone(AudioInput& input);

}  // namespace quilo::platform
