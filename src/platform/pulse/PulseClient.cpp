/*
 * Turns the asynchronous calls of libpulse into blocking ones. A query first makes sure there is a
 * connection, then starts an operation whose callback fills a Pending on the query's own stack,
 * and finish() runs the main loop until that callback has reported the end or the timeout has
 * passed. The loop has no thread of its own: callbacks run inside iterate(), on the caller's
 * thread, so Pending needs no lock. Failures come back as PulseError values, many of them read
 * from the context's last error code.
 */
#include "platform/pulse/PulseClient.h"

#include <QDeadlineTimer>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>
#include <sys/resource.h>

namespace quilo::platform {

namespace {

// Codes without a case leave the choice to the caller: ensureConnected() falls back to
// unreachable, the queries to failed.
PulseError::Kind kindForErrno(int code, PulseError::Kind fallback)
{
    switch (code) {
    case PA_ERR_ACCESS:
    case PA_ERR_AUTHKEY: return PulseError::Kind::accessDenied;
    case PA_ERR_NOENTITY: return PulseError::Kind::noSuchEntity;
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_INVALIDSERVER: return PulseError::Kind::unreachable;
    default: return fallback;
    }
}

// Completion state of one introspection call.
template <typename T>
struct Pending {
    // Kept apart from `found` because an answer can end without an entry: done without found is
    // how a lookup learns that the name does not exist.
    bool done = false;
    bool found = false;
    T value{};
};

}  // namespace

QString PulseError::debugDescription() const
{
    const char* kindName = "failed";
    switch (kind) {
    case Kind::unreachable: kindName = "unreachable"; break;
    case Kind::accessDenied: kindName = "accessDenied"; break;
    case Kind::noSuchEntity: kindName = "noSuchEntity"; break;
    case Kind::failed: break;
    }
    // The two-argument arg() fills both places in one pass, so a "%1" or "%2" inside the message
    // stays as it is.
    return QStringLiteral("PulseError.%1(%2)").arg(QLatin1String(kindName), message);
}

PulseClient::PulseClient(QByteArray clientName, std::chrono::milliseconds timeout)
    : m_clientName(std::move(clientName)), m_timeout(timeout)
{}

PulseClient::~PulseClient() { disconnect(); }

// The context goes before the loop, since it runs on the loop's API. Its callback is cleared first
// so that disconnecting calls nothing back. Both pointers end up null, which makes a second call,
// such as the destructor's after a failed connection, do nothing.
void PulseClient::disconnect()
{
    if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    if (m_loop) {
        pa_mainloop_free(m_loop);
        m_loop = nullptr;
    }
}

bool PulseClient::isConnected() const { return m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY; }

PulseError PulseClient::lastError(PulseError::Kind fallback) const
{
    // With no context the code is a refused connection, which kindForErrno() maps to unreachable
    // whatever the fallback.
    const int code = m_context ? pa_context_errno(m_context) : PA_ERR_CONNECTIONREFUSED;
    return {kindForErrno(code, fallback), QString::fromUtf8(pa_strerror(code))};
}

// One round of the loop; its three steps must run in this order. libpulse counts the wait in
// microseconds, so 50 ms becomes 50000, and 0 only picks up what has already arrived. A failed
// step ends the round silently: runUntil() notices through the context's state or its deadline.
void PulseClient::iterate(std::chrono::milliseconds wait)
{
    if (!m_loop) return;
    if (pa_mainloop_prepare(m_loop, int(std::chrono::microseconds(wait).count())) < 0) return;
    if (pa_mainloop_poll(m_loop) < 0) return;
    pa_mainloop_dispatch(m_loop);
}

bool PulseClient::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    constexpr auto kPollSlice = std::chrono::milliseconds(50);
    QDeadlineTimer deadline(timeout);
    // The condition is asked before the state, so one that already holds gives true even on a
    // failed connection. ensureConnected() relies on this to see a failed state as settled.
    while (!done()) {
        if (!m_context) return false;
        const pa_context_state_t state = pa_context_get_state(m_context);
        if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) return done();
        if (deadline.hasExpired()) return done();
        // Waits for a slice or for what is left, whichever is shorter: with 20 ms to go, 20 and
        // not 50. The floor of 1 keeps the wait from being negative, which libpulse takes as
        // waiting without a limit.
        iterate(std::min(kPollSlice, std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime()))));
    }
    return true;
}

bool PulseClient::sharedMemoryExceedsFileSizeLimit()
{
    constexpr rlim_t kPoolBytes = rlim_t(64) * 1024 * 1024;
    rlimit limit{};
    // Compares the soft limit, the one in force. A limit of exactly 64 MiB does not count as too
    // small, and if the limit cannot be read the answer is false.
    return ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < kPoolBytes;
}

std::expected<void, PulseError> PulseClient::ensureConnected()
{
    // A connection kept while idle learns that the server went away only by
    // reading its socket: look without waiting, then reconnect if need be.
    if (isConnected()) iterate(std::chrono::milliseconds(0));
    // Asked again because the round above may have changed the state.
    if (isConnected()) return {};
    // Frees what a dead connection left behind before its pointers are overwritten.
    disconnect();
    m_loop = pa_mainloop_new();
    if (!m_loop)
        return std::unexpected(PulseError{PulseError::Kind::failed, QStringLiteral("cannot create a main loop")});
    pa_proplist* properties = pa_proplist_new();
    if (properties && sharedMemoryExceedsFileSizeLimit())
        pa_proplist_sets(properties, kDisableSharedMemoryProperty, "yes");
    m_context = pa_context_new_with_proplist(pa_mainloop_get_api(m_loop), m_clientName.constData(), properties);
    // The context has its own copy of the list, so this one is freed whether or not the context
    // was created.
    if (properties) pa_proplist_free(properties);
    if (!m_context) {
        disconnect();
        return std::unexpected(PulseError{PulseError::Kind::failed, QStringLiteral("cannot create a context")});
    }
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        // Read before disconnect(), which drops the context that holds the code.
        const PulseError error = lastError(PulseError::Kind::unreachable);
        disconnect();
        return std::unexpected(error);
    }
    // A successful pa_context_connect() only starts the handshake; the loop has to run to complete
    // it. Settled means ready or failed, and unsettled means that time ran out.
    const bool settled = runUntil(
        [this] {
            const pa_context_state_t state = pa_context_get_state(m_context);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        },
        m_timeout);
    if (settled && isConnected()) return {};
    const PulseError error = settled
        ? lastError(PulseError::Kind::unreachable)
        : PulseError{PulseError::Kind::unreachable, QStringLiteral("the sound server did not answer in time")};
    disconnect();
    return std::unexpected(error);
}

// Takes over the caller's reference to `op`, which must not be used afterwards. `done` is a
// reference into the caller's Pending, so the loop sees the callback's change. Cancelling on
// timeout matters: a late answer would otherwise write to a stack frame that is gone.
bool PulseClient::finish(pa_operation* op, const bool& done)
{
    const bool finished = runUntil([&done] { return done; }, m_timeout);
    if (!finished) pa_operation_cancel(op);
    pa_operation_unref(op);
    return finished;
}

std::expected<PulseSourceInfo, PulseError> PulseClient::defaultSourceInfo()
{
    // The server resolves this name to its default source: one question
    // instead of its name and then its details.
    auto info = sourceInfo(QStringLiteral("@DEFAULT_SOURCE@"));
    // Reworded because sourceInfo() would put the placeholder name in its message. Other errors
    // pass through unchanged.
    if (!info && info.error().kind == PulseError::Kind::noSuchEntity)
        return std::unexpected(PulseError{PulseError::Kind::noSuchEntity, QStringLiteral("no default source")});
    return info;
}

std::expected<QString, PulseError> PulseClient::defaultSinkName()
{
    if (auto connected = ensureConnected(); !connected) return std::unexpected(connected.error());
    Pending<QString> pending;
    pa_operation* op = pa_context_get_server_info(
        m_context,
        [](pa_context*, const pa_server_info* info, void* user) {
            auto* p = static_cast<Pending<QString>*>(user);
            if (info) {
                p->found = true;
                // A missing name becomes an empty one, which is reported below as noSuchEntity.
                p->value = QString::fromUtf8(info->default_sink_name ? info->default_sink_name : "");
            }
            p->done = true;
        },
        &pending);
    if (!op) return std::unexpected(lastError(PulseError::Kind::failed));
    const bool done = finish(op, pending.done);
    if (!done || !pending.found) return std::unexpected(lastError(PulseError::Kind::failed));
    if (pending.value.isEmpty())
        return std::unexpected(PulseError{PulseError::Kind::noSuchEntity, QStringLiteral("no default sink")});
    return pending.value;
}

std::expected<PulseSourceInfo, PulseError> PulseClient::sourceInfo(const QString& name)
{
    if (auto connected = ensureConnected(); !connected) return std::unexpected(connected.error());
    Pending<PulseSourceInfo> pending;
    const QByteArray native = name.toUtf8();
    pa_operation* op = pa_context_get_source_info_by_name(
        m_context, native.constData(),
        [](pa_context*, const pa_source_info* info, int eol, void* user) {
            auto* p = static_cast<Pending<PulseSourceInfo>*>(user);
            // The callback runs for an entry and once more with a nonzero `eol`, at the end or on
            // an error. Only that last call ends the wait, and it carries no entry.
            if (eol != 0) {
                p->done = true;
                return;
            }
            if (info && !p->found) {
                p->found = true;
                p->value.index = info->index;
                p->value.name = QString::fromUtf8(info->name);
                // An ordinary source has no sink to monitor and holds the invalid index here.
                p->value.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
            }
        },
        &pending);
    if (!op) return std::unexpected(lastError(PulseError::Kind::failed));
    const bool done = finish(op, pending.done);
    if (!done) return std::unexpected(lastError(PulseError::Kind::failed));
    if (!pending.found)
        return std::unexpected(
            PulseError{PulseError::Kind::noSuchEntity, QStringLiteral("no source named %1").arg(name)});
    return pending.value;
}

// Works like sourceInfo(): the entry is copied inside the callback, because libpulse's structure
// is only valid during that call.
std::expected<PulseSinkInfo, PulseError> PulseClient::sinkInfo(const QString& name)
{
    if (auto connected = ensureConnected(); !connected) return std::unexpected(connected.error());
    Pending<PulseSinkInfo> pending;
    const QByteArray native = name.toUtf8();
    pa_operation* op = pa_context_get_sink_info_by_name(
        m_context, native.constData(),
        [](pa_context*, const pa_sink_info* info, int eol, void* user) {
            auto* p = static_cast<Pending<PulseSinkInfo>*>(user);
            if (eol != 0) {
                p->done = true;
                return;
            }
            if (info && !p->found) {
                p->found = true;
                p->value.index = info->index;
                p->value.name = QString::fromUtf8(info->name);
                p->value.muted = info->mute != 0;
            }
        },
        &pending);
    if (!op) return std::unexpected(lastError(PulseError::Kind::failed));
    const bool done = finish(op, pending.done);
    if (!done) return std::unexpected(lastError(PulseError::Kind::failed));
    if (!pending.found)
        return std::unexpected(
            PulseError{PulseError::Kind::noSuchEntity, QStringLiteral("no sink named %1").arg(name)});
    return pending.value;
}

std::expected<void, PulseError> PulseClient::setSinkMute(const QString& name, bool muted)
{
    if (auto connected = ensureConnected(); !connected) return std::unexpected(connected.error());
    Pending<bool> pending;
    const QByteArray native = name.toUtf8();
    pa_operation* op = pa_context_set_sink_mute_by_name(
        m_context, native.constData(), muted ? 1 : 0,
        [](pa_context*, int success, void* user) {
            auto* p = static_cast<Pending<bool>*>(user);
            p->value = success != 0;
            p->done = true;
        },
        &pending);
    if (!op) return std::unexpected(lastError(PulseError::Kind::failed));
    const bool done = finish(op, pending.done);
    // `done` says that the server answered, `value` that it agreed. A refusal takes its kind from
    // the context's error code, so PA_ERR_ACCESS comes back as accessDenied.
    if (!done || !pending.value) return std::unexpected(lastError(PulseError::Kind::failed));
    return {};
}

}  // namespace quilo::platform
