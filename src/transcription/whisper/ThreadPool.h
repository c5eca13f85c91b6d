#pragma once

// A small fixed pool for the parts of the network that are not large matrix
// products (decoding steps, softmax, GELU, layer norm). Workers spin briefly
// between tasks, because a decoding step hands out dozens of tiny ones.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace quilo::whisper {

class ThreadPool {
public:
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int size() const { return m_threads; }
    // Inside a body: which of the size() threads runs it (0 is the calling thread).
    static int currentIndex();
    // Runs body(begin, end) over [0, n) split into contiguous ranges; returns
    // when all are done. Never allocates: the body is passed by reference.
    template <typename Body>
    void parallelFor(int n, const Body& body, int minPerTask = 1)
    {
        run(n, minPerTask, &body,
            [](const void* b, int begin, int end) { (*static_cast<const Body*>(b))(begin, end); });
    }

private:
    using Trampoline = void (*)(const void* body, int begin, int end);
    void run(int n, int minPerTask, const void* body, Trampoline call);
    void workerLoop(int index);

    int m_threads;
    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    const void* m_body = nullptr;
    Trampoline m_call = nullptr;
    int m_n = 0, m_chunks = 0;
    std::atomic<unsigned> m_generation{0};
    std::atomic<int> m_pending{0};
    int m_sleepers = 0;
    bool m_stop = false;
};

}  // namespace quilo::whisper
