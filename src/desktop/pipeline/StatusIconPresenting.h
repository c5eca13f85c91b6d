#pragma once

namespace quilo {

// The tray icon's states. `completed` is never requested from outside: the
// icon shows it by itself for a moment when processing ends.
enum class StatusVisualState { idle, recording, recordingNote, processing, completed, error };

// The coordinator's view of the tray icon. Main thread.
class StatusIconPresenting {
public:
    virtual ~StatusIconPresenting() = default;
    virtual void setState(StatusVisualState state) = 0;
};

}  // namespace quilo
