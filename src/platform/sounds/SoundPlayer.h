#pragma once

#include <QString>
#include <functional>

namespace quilo::platform {

// Plays short event sounds of the user's sound theme by their event id
// ("message", "dialog-error", …). A missing sound plays nothing and reports
// nothing. Called on the main thread; playing returns at once.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;

    // `played`, when given, runs on the main thread once the sound has ended
    // (at once, on the next turn of the event loop, when nothing plays).
    virtual void play(const QString& eventId, std::function<void()> played = {}) = 0;
};

}  // namespace quilo::platform
