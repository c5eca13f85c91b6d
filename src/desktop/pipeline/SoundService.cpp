/*
 * Maps four feedback sounds to sound theme event names and hands them to the platform player; only
 * the start sound reports back, and only the delivery sound is delayed.
 */
#include "desktop/pipeline/SoundService.h"

#include "platform/PlatformFactory.h"

#include <QTimer>
#include <cmath>
#include <memory>

namespace quilo {

QString SoundService::eventId(Sound sound)
{
    switch (sound) {
    case Sound::tink: return QStringLiteral("message-new-instant");
    case Sound::pop: return QStringLiteral("message");
    case Sound::basso: return QStringLiteral("dialog-error");
    case Sound::glass: return QStringLiteral("complete");
    }
    return {};
}

SoundService& SoundService::shared()
{
    static auto* service = new SoundService(platform::PlatformFactory::soundPlayer());
    return *service;
}

SoundService::SoundService(platform::SoundPlayer& player, QObject* parent) : QObject(parent), m_player(player) {}

void SoundService::playTink(std::function<void()> played)
{
    if (!played) {
        m_player.play(eventId(Sound::tink));
        return;
    }
    // Runs `played` once: at the sound's end or at the bound, whichever is first.
    auto once = std::make_shared<std::function<void()>>(std::move(played));
    // The timer and the player share one function object. Whichever calls first empties it before
    // running it, so the later call, or one made from inside `played`, finds nothing and returns.
    auto runOnce = [once] {
        if (!*once) return;
        auto f = std::exchange(*once, {});
        f();
    };
    QTimer::singleShot(kPlayedMaxWait, this, runOnce);
    m_player.play(eventId(Sound::tink), runOnce);
}

void SoundService::playPop() { m_player.play(eventId(Sound::pop)); }

void SoundService::playBasso() { m_player.play(eventId(Sound::basso)); }

void SoundService::playGlass(double delaySeconds)
{
    // Negative delays count as 0 and the rest round to whole milliseconds: 0.2504 s gives 250 ms.
    const auto delay = std::chrono::milliseconds(std::llround(std::max(0.0, delaySeconds) * 1000.0));
    QTimer::singleShot(delay, Qt::PreciseTimer, this, [this] { m_player.play(eventId(Sound::glass)); });
}

}  // namespace quilo
