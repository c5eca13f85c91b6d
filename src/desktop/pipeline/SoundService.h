#pragma once

#include "platform/sounds/SoundPlayer.h"

#include <QObject>
#include <chrono>
#include <functional>

namespace quilo {

// The four feedback sounds of dictations and corrections. Sounds come from the
// user's sound theme; a missing one plays nothing. Main thread only.
class SoundService : public QObject {
    Q_OBJECT

public:
    enum class Sound { tink, pop, basso, glass };

    // Longest wait for the start sound's end before `played` runs anyway. The
    // start sound rings on for about a second, but all that stands out of it is
    // its first 0.4 s; muting must not wait for the tail, or the first words of
    // a dictation are spoken over the user's audio.
    static constexpr auto kPlayedMaxWait = std::chrono::milliseconds(400);

    // The sound theme's event id for each sound.
    static QString eventId(Sound sound);

    static SoundService& shared();
    explicit SoundService(platform::SoundPlayer& player, QObject* parent = nullptr);

    // Recording started. `played`, when given, runs once the sound has ended
    // (muting the output earlier would cut it off), at most kPlayedMaxWait later.
    void playTink(std::function<void()> played = {});
    // Recording stopped.
    void playPop();
    // Something failed.
    void playBasso();
    // Text delivered: plays after `delaySeconds`, counted from now; never cancelled.
    void playGlass(double delaySeconds);

private:
    platform::SoundPlayer& m_player;
};

}  // namespace quilo
