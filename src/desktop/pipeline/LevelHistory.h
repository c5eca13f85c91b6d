#pragma once

#include <QList>

namespace quilo {

// The sliding window of the most recent input levels that the waveform draws:
// always `capacity` samples in 0…1, oldest first.
class LevelHistory {
public:
    static constexpr int kDefaultCapacity = 24;

    explicit LevelHistory(int capacity = kDefaultCapacity);

    int capacity() const { return m_capacity; }
    const QList<float>& samples() const { return m_samples; }

    // Drops the oldest sample and appends `level`, clamped to 0…1 (not a
    // number counts as silence).
    void push(float level);

    friend bool operator==(const LevelHistory&, const LevelHistory&) = default;

private:
    int m_capacity;
    QList<float> m_samples;
};

}  // namespace quilo
