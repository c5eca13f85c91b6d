#include "platform/clipboard/X11ClipboardKeeper.h"

#include "core/Log.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace quilo::platform {

namespace {

bool isLegacyTextTarget(const QString& name)
{
    return name == QLatin1String("STRING") || name == QLatin1String("TEXT") || name == QLatin1String("COMPOUND_TEXT");
}

QClipboard::Mode modeOf(const QString& selection)
{
    return selection == QLatin1String("PRIMARY") ? QClipboard::Selection : QClipboard::Clipboard;
}

QByteArray encode(const QList<KeptSelection>& selections)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << quint32(selections.size());
    for (const auto& [selection, snapshot] : selections) {
        const auto representations = snapshot.items.isEmpty() ? QList<ClipboardSnapshot::Item::Representation>{}
                                                              : snapshot.items.first().representations;
        out << selection << quint32(representations.size());
        for (const auto& rep : representations) out << rep.type << rep.data;
    }
    return bytes;
}

QList<KeptSelection> decode(const QByteArray& bytes)
{
    QList<KeptSelection> selections;
    QDataStream in(bytes);
    quint32 count = 0;
    in >> count;
    for (quint32 i = 0; i < count && i < 2 && in.status() == QDataStream::Ok; ++i) {
        QString selection;
        quint32 types = 0;
        in >> selection >> types;
        ClipboardSnapshot::Item item;
        for (quint32 t = 0; t < types && in.status() == QDataStream::Ok; ++t) {
            ClipboardSnapshot::Item::Representation rep;
            in >> rep.type >> rep.data;
            item.representations.append(rep);
        }
        if (in.status() != QDataStream::Ok) break;
        ClipboardSnapshot snapshot;
        snapshot.items.append(item);
        selections.append({selection, snapshot});
    }
    return selections;
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

}  // namespace

QMimeData* mimeDataOf(const ClipboardSnapshot& snapshot)
{
    auto* mime = new QMimeData;
    // Qt serves "text/plain" as UTF8_STRING, STRING and TEXT; the other
    // targets go back under their own names with their bytes.
    for (const auto& item : snapshot.items) {
        for (const auto& rep : item.representations) {
            if (rep.type == QLatin1String("UTF8_STRING"))
                mime->setData(QStringLiteral("text/plain"), rep.data);
            else if (!isLegacyTextTarget(rep.type))
                mime->setData(rep.type, rep.data);
        }
        for (const auto& rep : item.representations)
            if (isLegacyTextTarget(rep.type) && !mime->hasFormat(QStringLiteral("text/plain")))
                mime->setData(QStringLiteral("text/plain"), QString::fromLatin1(rep.data).toUtf8());
        break;  // one item on X11
    }
    if (mime->formats().isEmpty()) {
        delete mime;
        return nullptr;
    }
    return mime;
}

bool startClipboardKeeper(const QString& keeper, const QList<KeptSelection>& selections,
                          std::chrono::milliseconds timeout)
{
    int content[2] = {-1, -1};
    int ready[2] = {-1, -1};
    if (::pipe2(content, O_CLOEXEC) != 0) return false;
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        ::close(content[0]);
        ::close(content[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, content[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ready[1], STDOUT_FILENO);
    // Nothing it might say goes to where the program's log went: a pipe a
    // terminal reads from would wait for it to end.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // A session of its own: the terminal's Ctrl+C or hang-up that ends the
    // program is not for it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    QByteArray program = QFile::encodeName(keeper.isEmpty() ? QCoreApplication::applicationFilePath() : keeper);
    QByteArray argument(kKeeperArgument);
    char* arguments[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.constData(), &actions, &attributes, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(content[0]);
    ::close(ready[1]);
    bool held = false;
    if (spawned == 0) {
        // A keeper gone before it read everything must not end this program.
        ::signal(SIGPIPE, SIG_IGN);
        const bool sent = writeAll(content[1], encode(selections));
        ::close(content[1]);
        content[1] = -1;
        pollfd answer{ready[0], POLLIN, 0};
        char byte = 0;
        held = sent && ::poll(&answer, 1, int(timeout.count())) == 1 && ::read(ready[0], &byte, 1) == 1 && byte == '1';
    } else {
        log(LogCategory::text)
            .error("Clipboard: could not start the process that keeps the clipboard: {}",
                   pub(QString::fromLocal8Bit(std::strerror(spawned))));
    }
    if (content[1] >= 0) ::close(content[1]);
    ::close(ready[0]);
    return held;
}

int runClipboardKeeper(int argc, char** argv)
{
    // A program that stopped waiting for the answer below (a busy machine
    // starts this process slowly) has closed its end: the answer is lost, the
    // content is not.
    ::signal(SIGPIPE, SIG_IGN);
    QFile input;
    if (!input.open(STDIN_FILENO, QIODevice::ReadOnly)) return 1;
    const QList<KeptSelection> selections = decode(input.readAll());
    input.close();
    QGuiApplication app(argc, argv);
    QClipboard* clipboard = QGuiApplication::clipboard();
    QList<QClipboard::Mode> held;
    for (const auto& [selection, snapshot] : selections) {
        QMimeData* mime = mimeDataOf(snapshot);
        if (!mime) continue;
        const QClipboard::Mode mode = modeOf(selection);
        clipboard->setMimeData(mime, mode);
        if (mode == QClipboard::Selection ? clipboard->ownsSelection() : clipboard->ownsClipboard()) held.append(mode);
    }
    const auto holdsAny = [clipboard, &held] {
        return std::ranges::any_of(held, [clipboard](QClipboard::Mode mode) {
            return mode == QClipboard::Selection ? clipboard->ownsSelection() : clipboard->ownsClipboard();
        });
    };
    const char answer = held.isEmpty() ? '0' : '1';
    [[maybe_unused]] const auto written = ::write(STDOUT_FILENO, &answer, 1);
    ::close(STDOUT_FILENO);
    if (held.isEmpty()) return 0;
    // Until another program has taken each selection it holds.
    QObject::connect(clipboard, &QClipboard::changed, &app, [&] {
        if (!holdsAny()) QCoreApplication::quit();
    });
    return app.exec();
}

}  // namespace quilo::platform
