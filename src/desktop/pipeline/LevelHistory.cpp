/*
 * Keeps a window of fixed length, all zeros at first, that each push shifts by one sample.
 */
#include "desktop/pipeline/LevelHistory.h"

#include <algorithm>
#include <cmath>

namespace quilo {

// At least one slot, so removeFirst() in push() never meets an empty list.
LevelHistory::LevelHistory(int capacity) : m_capacity(std::max(capacity, 1)), m_samples(m_capacity, 0.0f) {}

void LevelHistory::push(float level)
{
    if (std::isnan(level) || level <= 0.0f)
        level = 0.0f;
    else if (level > 1.0f)
        level = 1.0f;
    m_samples.removeFirst();
    m_samples.append(level);
}

}  // namespace quilo
