#include "transcription/whisper/ThreadPool.h"

#include <algorithm>

namespace quilo::whisper {

ThreadPool::ThreadPool(int threads) : m_threads(std::max(1, threads))
{
    for (int i = 1; i < m_threads; ++i) m_workers.emplace_back([this, i] { workerLoop(i); });
}

ThreadPool::~ThreadPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    for (auto& t : m_workers) t.join();
}

void ThreadPool::parallelFor(int n, const std::function<void(int, int)>& body, int minPerTask)
{
    if (n <= 0) return;
    const int chunks = std::clamp(n / std::max(1, minPerTask), 1, m_threads);
    if (chunks == 1) {
        body(0, n);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_body = &body;
        m_n = n;
        m_chunks = chunks;
        m_pending = chunks - 1;
        ++m_generation;
    }
    m_wake.notify_all();
    body(0, n / chunks);
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return m_pending == 0; });
    m_body = nullptr;
}

void ThreadPool::workerLoop(int index)
{
    unsigned seen = 0;
    for (;;) {
        const std::function<void(int, int)>* body;
        int n, chunks;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stop || m_generation != seen; });
            if (m_stop) return;
            seen = m_generation;
            body = m_body;
            n = m_n;
            chunks = m_chunks;
        }
        if (index < chunks) {
            const int begin = int(int64_t(n) * index / chunks), end = int(int64_t(n) * (index + 1) / chunks);
            (*body)(begin, end);
            std::lock_guard lock(m_mutex);
            if (--m_pending == 0) m_done.notify_one();
        }
    }
}

}  // namespace quilo::whisper
