#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>

struct pa_mainloop;
struct pa_context;
struct pa_operation;

namespace quilo::platform {

struct PulseError {
    enum class Kind {
        unreachable,   // no server, or it went away
        accessDenied,  // the server refused this client
        noSuchEntity,  // the named sink or source does not exist
        failed,        // anything else, timeouts included
    };
    Kind kind = Kind::failed;
    QString message;

    QString debugDescription() const;
};

struct PulseSourceInfo {
    std::uint32_t index = 0;
    QString name;
    bool isMonitor = false;  // the monitor of a sink: what the speakers play
};

struct PulseSinkInfo {
    std::uint32_t index = 0;
    QString name;
    bool muted = false;
};

// A blocking client of the sound server (PulseAudio, or PipeWire's PulseAudio
// server) on its own non-threaded main loop. Every call waits for the server's
// answer with a bound, so a hung server cannot hang the caller. One object is
// used by one thread at a time.
class PulseClient {
public:
    static constexpr auto kDefaultTimeout = std::chrono::milliseconds(3000);

    // The sound server's client library sizes a shared-memory pool (64 MiB)
    // with ftruncate(); under a smaller file size limit (ulimit -f) that fails
    // and the library writes a raw line to stderr before it falls back to
    // the socket. Where the limit is below the pool, its connections (ours
    // and the sound player's) ask for no shared memory at all.
    static bool sharedMemoryExceedsFileSizeLimit();
    static constexpr const char* kDisableSharedMemoryProperty = "context.force.disable.shm";

    explicit PulseClient(QByteArray clientName, std::chrono::milliseconds timeout = kDefaultTimeout);
    ~PulseClient();
    PulseClient(const PulseClient&) = delete;
    PulseClient& operator=(const PulseClient&) = delete;

    // Connects when not connected (again after the server went away, which a
    // connection kept idle notices here). Never starts a server.
    std::expected<void, PulseError> ensureConnected();
    bool isConnected() const;
    void disconnect();

    std::expected<PulseSourceInfo, PulseError> defaultSourceInfo();
    std::expected<QString, PulseError> defaultSinkName();
    std::expected<PulseSourceInfo, PulseError> sourceInfo(const QString& name);
    std::expected<PulseSinkInfo, PulseError> sinkInfo(const QString& name);
    std::expected<void, PulseError> setSinkMute(const QString& name, bool muted);

    // For streams built on this connection.
    pa_context* context() const { return m_context; }
    pa_mainloop* mainloop() const { return m_loop; }
    // Runs the loop until `done` holds, the connection fails or `timeout` passes.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Dispatches what is pending, waiting at most `wait` for something to arrive.
    void iterate(std::chrono::milliseconds wait);
    PulseError lastError(PulseError::Kind fallback) const;

private:
    // Waits for `op` to set `done`; cancels it when the server takes too long.
    bool finish(pa_operation* op, const bool& done);

    QByteArray m_clientName;
    std::chrono::milliseconds m_timeout;
    pa_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
};

}  // namespace quilo::platform
