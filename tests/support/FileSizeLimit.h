#pragma once

#include <QtGlobal>
#include <algorithm>
#include <csignal>
#include <functional>
#include <sys/resource.h>

namespace quilo::test {

// A full disk, for any user (the superuser included, without mounting
// anything): while it lives, no file this process writes grows past `bytes`;
// a write beyond fails (EFBIG) where a full disk fails with ENOSPC. SIGXFSZ is
// ignored meanwhile, so the failure is an error to handle, not the end.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        m_ok = ::getrlimit(RLIMIT_FSIZE, &m_before) == 0;
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_before;
        limit.rlim_cur = bytes;
        m_ok = m_ok && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~ScopedFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_before);
        std::signal(SIGXFSZ, m_signal);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

    bool ok() const { return m_ok; }

private:
    rlimit m_before{};
    void (*m_signal)(int) = SIG_DFL;
    bool m_ok = false;
};

// The same for a program a test starts: a child setup for RunningProgram.
inline std::function<void()> fileSizeLimitForChild(rlim_t bytes)
{
    return [bytes] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    };
}

// The same for a program already running (of this user), as prlimit(1) sets
// it: its files may grow to `bytes` from now on (RLIM_INFINITY lifts the
// limit); its hard limit stays.
inline bool setFileSizeLimitOf(qint64 pid, rlim_t bytes)
{
    rlimit now{};
    if (::prlimit(pid_t(pid), RLIMIT_FSIZE, nullptr, &now) != 0) return false;
    const rlimit limit{std::min(bytes, now.rlim_max), now.rlim_max};
    return ::prlimit(pid_t(pid), RLIMIT_FSIZE, &limit, nullptr) == 0;
}

}  // namespace quilo::test
