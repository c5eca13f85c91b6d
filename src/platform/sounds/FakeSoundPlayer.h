#pragma once

#include "platform/sounds/SoundPlayer.h"

#include <QStringList>
#include <functional>
#include <vector>

namespace quilo::platform {

// Records the event ids it was asked to play, for logic tests. Sounds "end"
// when the test calls finishAll().
class FakeSoundPlayer final : public SoundPlayer {
public:
    void play(const QString& eventId, std::function<void()> played = {}) override
    {
        m_played.append(eventId);
        if (played) m_pending.push_back(std::move(played));
    }

    const QStringList& playedIds() const { return m_played; }
    void finishAll()
    {
        auto pending = std::move(m_pending);
        m_pending.clear();
        for (auto& f : pending) f();
    }

private:
    QStringList m_played;
    std::vector<std::function<void()>> m_pending;
};

}  // namespace quilo::platform
