// Downloads a large model file from a server on this machine, as fast as the
// loopback link goes, and measures how long the event loop of the thread
// that started the download stood still, and the longest wait between two
// progress reports. The window needs a report every 0.2 s (the ticker's
// interval plus the few milliseconds a measurement takes), so the event loop
// must never stand still for long.
//
//   model-download-responsiveness [--megabytes N]     (default 1024)

#include "core/Async.h"
#include "platform/prefs/FakePreferences.h"
#include "transcription/WhisperModelManager.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace quilo;

namespace {

// One request, answered with `size` zero bytes.
class ZeroServer {
public:
    // The socket is bound and listening before the thread starts, so port() is valid once the
    // constructor returns, and a client that connects before serve() reaches accept() waits in the
    // backlog.
    explicit ZeroServer(qint64 size) : m_size(size)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listen, 1);
        // sin_port was left at zero, which lets the kernel pick a free port; getsockname() reads
        // back the one it chose.
        socklen_t length = sizeof address;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    // The shutdown makes an accept() that is still blocked return with an error, which ends
    // serve(); without it the join would hang when no client had connected.
    ~ZeroServer()
    {
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        m_thread.join();
    }
    int port() const { return m_port; }

private:
    void serve()
    {
        const int client = ::accept(m_listen, nullptr, nullptr);
        if (client < 0) return;
        std::string request;
        char buffer[4096];
        // Reads up to the blank line that ends the request's header. Its content is not looked at,
        // so whatever path is asked for gets the same answer.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0) break;
            request.append(buffer, std::size_t(n));
        }
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
            + std::to_string(m_size) + "\r\nConnection: close\r\n\r\n";
        ::write(client, head.data(), head.size());
        const std::string zeros(1 << 20, '\0');
        // A write may take fewer bytes than offered, so only what it took is subtracted: with
        // 1048576 left and 200000 taken, the next call offers 848576.
        for (qint64 left = m_size; left > 0;) {
            const ssize_t n = ::write(client, zeros.data(), std::size_t(std::min<qint64>(left, qint64(zeros.size()))));
            if (n <= 0) break;
            left -= n;
        }
        ::close(client);
    }

    qint64 m_size;
    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qint64 megabytes = 1024;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--megabytes") == 0) megabytes = std::atoll(argv[i + 1]);
    const qint64 size = megabytes * 1024 * 1024;

    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    // Hashes the same bytes the server will send, `megabytes` blocks of 1 MiB, which is `size` in
    // all. This happens before the clock starts, so it adds nothing to the figures.
    QCryptographicHash sha1(QCryptographicHash::Sha1);
    const QByteArray zeros(1 << 20, '\0');
    for (qint64 i = 0; i < megabytes; ++i) sha1.addData(zeros);
    const QString digest = QString::fromLatin1(sha1.result().toHex());
    WhisperModelManager::setExpectedSHA1ForTesting([digest](const WhisperVariant&) { return digest; });

    ZeroServer server(size);
    platform::FakePreferences prefs;
    platform::Preferences::setShared(&prefs);
    prefs.setValue(WhisperModelManager::hubURLPreferenceKey, QStringLiteral("http://127.0.0.1:%1/").arg(server.port()));

    QElapsedTimer clock;
    // lastReport is -1 until the first report, so the time before that report is not counted as a
    // wait between two.
    qint64 lastTick = 0, worstLoopGap = 0, lastReport = -1, worstReportGap = 0;
    QTimer probe;
    probe.setInterval(10);
    // The probe ticks on the main thread's event loop, so a blocked loop delays it. Ticks at 500
    // and 730 ms give a gap of 230 ms, which is printed and kept if it is the longest. The gap
    // includes the 10 ms interval, so it does not drop to zero on an idle loop.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (now - lastTick > 100)
            std::printf("  the event loop stood still from %lld to %lld ms\n", static_cast<long long>(lastTick),
                        static_cast<long long>(now));
        worstLoopGap = std::max(worstLoopGap, now - lastTick);
        lastTick = now;
    });
    // Only the time of a report counts, not its value. The variables it updates are plain locals
    // without a lock, so it has to be called on this thread.
    const auto onProgress = [&](double) {
        const qint64 now = clock.elapsed();
        if (lastReport >= 0) worstReportGap = std::max(worstReportGap, now - lastReport);
        lastReport = now;
    };

    clock.start();
    probe.start();
    // waitFor() runs an event loop until the download's coroutine finishes, which is what lets the
    // probe tick without app.exec().
    const auto result =
        QCoro::waitFor(WhisperModelManager::download(WhisperVariant::small().modelVariantName, size, onProgress));
    probe.stop();
    const double seconds = double(clock.elapsed()) / 1000.0;
    if (!result) {
        std::fprintf(stderr, "download failed\n");
        return 1;
    }
    std::printf("%lld MB in %.2f s (%.0f MB/s)\n", static_cast<long long>(megabytes), seconds,
                double(megabytes) / seconds);
    std::printf("longest stall of the event loop: %lld ms\n", static_cast<long long>(worstLoopGap));
    std::printf("longest wait between progress reports: %lld ms (wanted: about 200 ms)\n",
                static_cast<long long>(worstReportGap));
    // The shared pointer refers to a local of main, so it is cleared before prefs is destroyed.
    platform::Preferences::setShared(nullptr);
    return 0;
}
