/*
 * Splits an index range into contiguous chunks and runs them on the calling thread and a fixed set
 * of workers. The caller publishes a job under the mutex by raising a generation counter; workers
 * spin on that counter, then sleep, then copy the job and take the chunk matching their index. The
 * caller runs the first chunk itself and returns once the pending count is zero, so the body need
 * only live that long. There is one job slot, so a split job must not be started from a second
 * thread or from inside a body.
 */
#include "transcription/whisper/ThreadPool.h"

#include <algorithm>
#include <immintrin.h>

namespace quilo::whisper {

namespace {
// A few microseconds of pause instructions before giving the core away: long
// spins only steal time from the threads that have work when the machine is busy.
constexpr int kSpinRounds = 256;
constexpr int kYieldRounds = 64;
thread_local int t_index = 0;
}  // namespace

int ThreadPool::currentIndex() { return t_index; }

ThreadPool::ThreadPool(int threads) : m_threads(std::max(1, threads))
{
    for (int i = 1; i < m_threads; ++i) m_workers.emplace_back([this, i] { workerLoop(i); });
}

ThreadPool::~ThreadPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        // The workers' wait tests only the generation, so m_stop alone would not wake them.
        m_generation.fetch_add(1, std::memory_order_release);
    }
    m_wake.notify_all();
    for (auto& t : m_workers) t.join();
}

void ThreadPool::run(int n, int minPerTask, const void* body, Trampoline call)
{
    if (n <= 0) return;
    // Rounds down, so 10 items with minPerTask 4 give 2 chunks even on 4 threads.
    const int chunks = std::clamp(n / std::max(1, minPerTask), 1, m_threads);
    if (chunks == 1) {
        call(body, 0, n);
        return;
    }
    bool wake;
    {
        std::lock_guard lock(m_mutex);
        m_body = body;
        m_call = call;
        m_n = n;
        m_chunks = chunks;
        m_pending.store(chunks - 1, std::memory_order_relaxed);
        m_generation.fetch_add(1, std::memory_order_release);
        // Read under the mutex: a worker is either already counted here or sees the new generation
        // before it sleeps.
        wake = m_sleepers > 0;
    }
    if (wake) m_wake.notify_all();
    call(body, 0, int(int64_t(n) / chunks));
    for (int spins = 0; m_pending.load(std::memory_order_acquire) != 0; ++spins) {
        if (spins < kSpinRounds)
            _mm_pause();
        else
            std::this_thread::yield();
    }
}

void ThreadPool::workerLoop(int index)
{
    t_index = index;
    unsigned seen = 0;
    for (;;) {
        for (int spins = 0; m_generation.load(std::memory_order_acquire) == seen && spins < kSpinRounds + kYieldRounds;
             ++spins) {
            if (spins < kSpinRounds)
                _mm_pause();
            else
                std::this_thread::yield();
        }
        const void* body;
        Trampoline call;
        int n, chunks;
        {
            std::unique_lock lock(m_mutex);
            if (m_generation.load(std::memory_order_relaxed) == seen) {
                ++m_sleepers;
                m_wake.wait(lock, [&] { return m_generation.load(std::memory_order_relaxed) != seen; });
                --m_sleepers;
            }
            if (m_stop) return;
            seen = m_generation.load(std::memory_order_relaxed);
            body = m_body;
            call = m_call;
            n = m_n;
            chunks = m_chunks;
        }
        // Workers beyond the chunk count are not in m_pending, so they may miss a job without
        // harm.
        if (index < chunks) {
            // Neighbours share a boundary, so nothing is lost to rounding: 10 items in 3 chunks
            // become 0-3, 3-6 and 6-10. The 64-bit product avoids overflow.
            const int begin = int(int64_t(n) * index / chunks), end = int(int64_t(n) * (index + 1) / chunks);
            call(body, begin, end);
            m_pending.fetch_sub(1, std::memory_order_acq_rel);
        }
    }
}

}  // namespace quilo::whisper
