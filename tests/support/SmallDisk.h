#pragma once

#include <QByteArray>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quilo::test {

namespace detail {
// In a child about to run the program: says why a step failed and ends (126).
[[noreturn]] inline void failChildSetup(const char* what)
{
    char line[160];
    const int n = std::snprintf(line, sizeof line, "mount setup: %s failed (errno %d)\n", what, errno);
    [[maybe_unused]] const auto written = ::write(2, line, std::size_t(n));
    ::_exit(126);
}

// A mount namespace of the child's own, whose mounts nobody else sees. The
// superuser (as CI runs) needs nothing more; another user gets a user
// namespace of its own, mapped to itself.
inline void enterOwnMountNamespace()
{
    const auto writeFile = [](const char* path, const char* text, int length) {
        const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool ok = ::write(fd, text, std::size_t(length)) == length;
        ::close(fd);
        return ok;
    };
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNS) != 0) failChildSetup("unshare");
    } else {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) failChildSetup("unshare");
        char map[64];
        int n = std::snprintf(map, sizeof map, "%u %u 1\n", unsigned(uid), unsigned(uid));
        if (!writeFile("/proc/self/uid_map", map, n)) failChildSetup("uid_map");
        if (!writeFile("/proc/self/setgroups", "deny", 4)) failChildSetup("setgroups");
        n = std::snprintf(map, sizeof map, "%u %u 1\n", unsigned(gid), unsigned(gid));
        if (!writeFile("/proc/self/gid_map", map, n)) failChildSetup("gid_map");
    }
    // Nothing mounted here reaches the test's own namespace.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) failChildSetup("making the mounts private");
}
}  // namespace detail

// A disk of `bytes` for a program a test starts (a child setup for
// RunningProgram): an empty tmpfs of that size is mounted over `folder` in a
// mount namespace of the child's own, so the program finds a small, full disk
// there and nobody else sees it. Unlike a file size limit, every file on it
// shares the room, as on a real disk. When the mount cannot be made the child
// says why and ends (126).
inline std::function<void()> smallDiskForChild(QByteArray folder, std::size_t bytes)
{
    char options[64];
    std::snprintf(options, sizeof options, "size=%zu,mode=0700", bytes);
    const QByteArray mountOptions(options);
    return [folder, mountOptions] {
        detail::enterOwnMountNamespace();
        if (::mount("quilo-small-disk", folder.constData(), "tmpfs", 0, mountOptions.constData()) != 0)
            detail::failChildSetup("mounting the small disk");
    };
}

// `folder` as on a disk mounted for reading only, for a program a test starts:
// the folder, with what it holds, is mounted over itself read-only in the
// child's own mount namespace. As smallDiskForChild otherwise.
inline std::function<void()> readOnlyDiskForChild(QByteArray folder)
{
    return [folder] {
        detail::enterOwnMountNamespace();
        if (::mount(folder.constData(), folder.constData(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            detail::failChildSetup("binding the folder");
        if (::mount(nullptr, folder.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            detail::failChildSetup("making it read-only");
    };
}

// Whether this machine lets a child make such mounts (a container may refuse
// mount namespaces): `setUp` tried once in a child of its own.
inline bool childSetupWorks(const std::function<void()>& setUp)
{
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) ::dup2(null, 2);
        setUp();
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The same for a small tmpfs over `folder`.
inline bool smallDiskAvailable(const QByteArray& folder)
{
    return childSetupWorks(smallDiskForChild(folder, 64 * 1024));
}

}  // namespace quilo::test
