/*
 * Delivers a cancel request to the stored callbacks: registering and cancelling share one mutex,
 * so a callback is either stored before the swap or run by its registrar.
 */
#include "core/Cancellation.h"

namespace quilo {

int CancellationToken::onCancel(std::function<void()> callback) const
{
    if (!m_state) return 0;
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->cancelled.load(std::memory_order_acquire)) {
            const int id = m_state->nextId++;
            m_state->callbacks.emplace_back(id, std::move(callback));
            return id;
        }
    }
    // Outside the lock, so the callback may use this token; the 0 returned makes removeCallback do
    // nothing.
    callback();
    return 0;
}

void CancellationToken::removeCallback(int id) const
{
    if (!m_state || id == 0) return;
    std::lock_guard lock(m_state->mutex);
    std::erase_if(m_state->callbacks, [id](const auto& entry) { return entry.first == id; });
}

void CancellationSource::cancel()
{
    std::vector<std::pair<int, std::function<void()>>> callbacks;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->cancelled.exchange(true, std::memory_order_acq_rel)) return;
        callbacks.swap(m_state->callbacks);
    }
    // Already swapped out of the state: a removeCallback from here on no longer stops them.
    for (auto& entry : callbacks) entry.second();
}

}  // namespace quilo
