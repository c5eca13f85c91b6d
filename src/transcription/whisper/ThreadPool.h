#pragma once

// A small fixed pool for the element-wise parts of the network (softmax,
// GELU, layer norm); the matrix products run on OpenBLAS's own threads.

#include <condition_variable>
#include <functional>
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
    // Runs body(begin, end) over [0, n) split into contiguous ranges; returns when all are done.
    void parallelFor(int n, const std::function<void(int begin, int end)>& body, int minPerTask = 1);

private:
    void workerLoop(int index);

    int m_threads;
    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    const std::function<void(int, int)>* m_body = nullptr;
    int m_n = 0, m_chunks = 0, m_pending = 0;
    unsigned m_generation = 0;
    bool m_stop = false;
};

}  // namespace quilo::whisper
