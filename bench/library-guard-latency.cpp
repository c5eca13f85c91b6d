// What an outside change of the library costs the user's next dictation, on
// a library of 100,000 dictations of about 3,000 characters (410 MB; years
// of dictations) and, to compare, on an empty one. The
// program itself (build/bin/quilo-desktop) runs in a home of its own as a
// user has it (onboarding done, a generated Whisper model installed), with
// QUILO_LOG_LEVEL=debug; its window is pinged from a thread of this process
// as a window manager does (_NET_WM_PING) the whole time, and the dictation
// key is held on XTest's keyboard while speech plays into the test
// microphone. Run it inside the test session:
//
//   scripts/with-test-session build/bin/library-guard-latency [--recordings N] [--characters N]
//                                                             [--only full|empty]
//
// After a first dictation (which warms the recorder), for each act:
//   none        nothing: the dictation as it is on that library;
//   insert      another program's insert of one row into a table of its own
//               (the sqlite3 tool);
//   touch       a new time on the library file;
//   checkpoint  the program's own checkpoint: another program fills the log
//               to its checkpoint size (1000 pages, with its own checkpoints
//               off), a dictation is saved (that save checkpoints), and the
//               measured press follows as soon as that save is logged;
// the next dictation is measured as a user makes it: the key pressed, the
// speech begun once the hold is confirmed (0.3 s, whether or not the program
// has started to record), the key let go as the speech ends. It prints the
// time from the key's press to the recorder's start ("recording started
// successfully" in the program's log, whose times are this machine's clock),
// that time beyond the hold's confirmation, the longest wait for the
// window's answer to a ping from just before the act until the dictation's
// outcome, and that outcome: saved, or how it was lost. It is no test: the
// figures are read, not checked.

#include "desktop/model/AppSettings.h"
#include "desktop/model/ModelContainer.h"
#include "desktop/model/Recording.h"
#include "desktop/pipeline/HotKeyClassifier.h"
#include "support/ProgramRun.h"
#include "support/ShellSupport.h"
#include "support/SoundServerTools.h"
#include "support/TestSupport.h"
#include "support/WindowPinger.h"
#include "support/X11TestInput.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <vector>

// After Qt's headers, and without the names Xlib defines that Qt's use.
#include <X11/Xlib.h>
#undef None
#undef Bool
#undef Status
#undef Unsorted

using namespace quilo;
using namespace std::chrono_literals;

namespace {

struct Options {
    int recordings = 100'000;
    int characters = 3'000;  // of each dictation, about: 410 MB in all
    QString only;            // "full" or "empty": that library alone
};

// The library: `count` dictations over a year, newest now, the settings of a
// user who finished onboarding, and a table of the user's own (another
// program's, which writes to it).
bool generate(const QString& path, int count, int characters)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    {
        auto opened = ModelContainer::open(path);
        if (!opened) return false;
        ModelContext& context = (*opened)->mainContext();
        static const QStringList words =
            QStringLiteral(
                "the a to and of in for on with about meeting report quarterly please send call tomorrow morning "
                "project review draft email client budget update team notes idea follow up schedule week agenda "
                "summary decision action item customer feedback release plan design code test build ship write "
                "read check think remember buy milk bread coffee lunch dinner travel flight hotel invoice price")
                .split(QLatin1Char(' '));
        QRandomGenerator random(20261218);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const qint64 span = 365LL * 24 * 3600 * 1000;
        for (int i = 0; i < count; ++i) {
            QString text = QStringLiteral("Dictation %1:").arg(i);
            while (text.size() < characters) text += QLatin1Char(' ') + words.at(int(random.bounded(words.size())));
            Recording r = Recording::make(text, QStringLiteral("en"));
            r.createdAt = now.addMSecs(-span * (count - i) / count);
            context.insert(r);
            // In parts: the pending rows are held until the save.
            if (i % 10'000 == 9'999 && !context.save()) return false;
        }
        AppSettings settings = AppSettings::makeDefault();
        settings.language = QStringLiteral("en");
        settings.onboardingCompleted = true;
        context.insert(settings);
        if (!context.save()) return false;
    }
    return QProcess::execute(QStringLiteral("sqlite3"), {path, QStringLiteral("CREATE TABLE mine (x TEXT)")}) == 0;
}

// Pings the window on a thread of its own, one ping at a time, and keeps the
// longest wait since the last reset (a ping still unanswered counts with its
// wait so far).
class StallWatch {
public:
    explicit StallWatch(unsigned long window)
        : m_thread([this, window] {
              quilo::test::WindowPinger pinger(window);
              while (!m_stop) {
                  QElapsedTimer waited;
                  waited.start();
                  m_pending = 0;
                  pinger.send();
                  while (!pinger.answered() && !m_stop && waited.elapsed() < 60'000) {
                      m_pending = waited.elapsed();
                      std::this_thread::sleep_for(200us);
                  }
                  m_pending = 0;
                  m_longest = std::max(m_longest.load(), waited.elapsed());
                  std::this_thread::sleep_for(5ms);
              }
          })
    {}
    ~StallWatch()
    {
        m_stop = true;
        m_thread.join();
    }
    void reset() { m_longest = 0; }
    qint64 longest() const { return std::max(m_longest.load(), m_pending.load()); }

private:
    std::atomic<bool> m_stop = false;
    std::atomic<qint64> m_longest = 0;
    std::atomic<qint64> m_pending = 0;
    std::thread m_thread;
};

const QString kStarted = QStringLiteral("startRecording: recording started successfully");
const QString kSaved = QStringLiteral("saveToHistory: saved recording");
// Every way a dictation ends, the saved one first.
const QStringList& outcomes()
{
    static const QStringList lines{kSaved,
                                   QStringLiteral("saveToHistory: failed to save"),
                                   QStringLiteral("silent recording detected"),
                                   QStringLiteral("empty transcript"),
                                   QStringLiteral("stopRecording: error"),
                                   QStringLiteral("startRecording: error"),
                                   QStringLiteral("stopRecording: not recording")};
    return lines;
}
const char* outcomeName(qsizetype index)
{
    static const char* names[] = {"saved",       "not saved (store)", "lost: silent",       "lost: empty",
                                  "lost: error", "lost: no start",    "lost: not recording"};
    return index >= 0 && index < qsizetype(std::size(names)) ? names[index] : "none in time";
}

// When the program logged the `n`th (from 0) line holding `text`: its log's
// times are local ISO times with milliseconds.
std::optional<qint64> loggedAt(const QString& log, const QString& text, qsizetype n)
{
    qsizetype at = -1;
    for (qsizetype i = 0; i <= n; ++i)
        if ((at = log.indexOf(text, at + 1)) < 0) return std::nullopt;
    const qsizetype lineStart = log.lastIndexOf(QLatin1Char('\n'), at) + 1;
    const QString stamp = log.mid(lineStart, log.indexOf(QLatin1Char(' '), lineStart) - lineStart);
    const QDateTime time = QDateTime::fromString(stamp, Qt::ISODateWithMs);
    if (!time.isValid()) return std::nullopt;
    return time.toMSecsSinceEpoch();
}

struct Figures {
    double pressToStart = -1;
    double longestStall = -1;
    QString outcome;
    QString note;
};

class Session {
public:
    Session(test::RunningProgram& program, StallWatch& stalls, const QString& speech, const QString& silence)
        : m_program(program), m_stalls(stalls), m_speech(speech), m_silence(silence)
    {}
    // Silence plays into the test microphone from now on, under the speech:
    // its null output sleeps while nothing plays and drops what comes then.
    bool ready() { return m_keyboard.isValid() && m_silence.started() && m_listener.waitForAudio(60s); }

    // One dictation. `asUser`: the speech begins as the hold is confirmed and
    // the key is let go as it ends, whatever the program did meanwhile; else
    // the speech waits for the recorder (a dictation that must be saved).
    // `released` runs as the key is let go.
    Figures dictate(bool asUser, const std::function<void()>& released = {})
    {
        Figures figures;
        const qsizetype startsBefore = m_program.log().count(kStarted);
        std::vector<qsizetype> endsBefore;
        for (const QString& line : outcomes()) endsBefore.push_back(m_program.log().count(line));

        m_keyboard.press("Control_R");
        const qint64 pressedAt = QDateTime::currentMSecsSinceEpoch();
        if (asUser)
            test::waitUntil([] { return false; }, HotKeyClassifier::kHoldThreshold + 100ms);
        else
            test::waitUntil([&] { return m_program.log().count(kStarted) > startsBefore; }, 120s);
        {
            test::MicrophoneFeed speech(m_speech);
            speech.waitForEnd(60'000);
        }
        m_keyboard.release("Control_R");
        if (released) released();

        qsizetype ended = -1;
        test::waitUntil(
            [&] {
                const QString log = m_program.log();
                for (qsizetype i = 0; i < outcomes().size(); ++i)
                    if (log.count(outcomes()[i]) > endsBefore[std::size_t(i)]) ended = i;
                return ended >= 0 || !m_program.isRunning();
            },
            240s);
        figures.outcome = QString::fromLatin1(outcomeName(ended));
        if (const auto started = loggedAt(m_program.log(), kStarted, startsBefore))
            figures.pressToStart = double(*started - pressedAt);
        figures.longestStall = double(m_stalls.longest());
        return figures;
    }

private:
    test::RunningProgram& m_program;
    StallWatch& m_stalls;
    QString m_speech;
    test::MicrophoneFeed m_silence;
    test::MicrophoneListener m_listener;
    test::X11TestKeyboard m_keyboard;
};

qint64 logFrames(const QString& library)
{
    const qint64 size = QFileInfo(library + QStringLiteral("-wal")).size();
    return size > 32 ? (size - 32) / (24 + 4096) : 0;
}

// Runs the sqlite3 tool on the library, as another program; what it prints is dropped.
bool sqlite(const QString& library, const QStringList& commands)
{
    QProcess tool;
    tool.setStandardOutputFile(QProcess::nullDevice());
    tool.start(QStringLiteral("sqlite3"), QStringList{library} + commands);
    return tool.waitForFinished(120'000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

struct Row {
    QString library, act;
    Figures figures;
};

// The program on `store` (moved into a home of its own), the acts one after
// the other, a quit.
std::vector<Row> measure(const QString& name, const QString& store, int expectedRows, const QString& scratch)
{
    std::vector<Row> rows;
    test::ProgramHome home(test::ProgramHome::Runtime::ownFolder);
    const QString library = home.storePath();
    if (!QDir().mkpath(home.appData()) || !QFile::rename(store, library) || !test::installDefaultWhisperModel(home))
        qFatal("cannot set up the program's home");
    const QString speech =
        test::writeSpeechWav(scratch, QStringLiteral("Please move the meeting with the client to Thursday morning."));
    const QString silence = test::writeSilenceWav(scratch, 900.0);
    if (speech.isEmpty() || silence.isEmpty()) qFatal("cannot write the sounds");

    QElapsedTimer launch;
    launch.start();
    test::RunningProgram program(home, {QStringLiteral("QUILO_LOG_LEVEL=debug")});
    const auto fail = [&](const char* where) {
        std::fprintf(stderr, "%s: %s\n%s\n", qPrintable(name), where, qPrintable(program.log().right(4000)));
        return rows;
    };
    const QString listed = QStringLiteral("LibraryIndex: read %1 Recording rows").arg(expectedRows);
    if (!program.waitForLog(QStringLiteral("Engine preparation ready"), 300s)) return fail("the engine did not load");
    if (!program.waitForLog(QStringLiteral("LaunchWiring: launch steps done"), 300s))
        return fail("the launch did not finish");
    if (!program.waitForLog(listed, 300s)) return fail("the dictations were not read");
    std::optional<unsigned long> window;
    test::waitUntil([&] { return program.log(), (window = test::windowOfProcess(program.pid())).has_value(); }, 60s);
    if (!window) return fail("no window showed");
    std::printf("%s: the program listed its dictations %.1f s after its start\n", qPrintable(name),
                double(launch.elapsed()) / 1000);
    std::fflush(stdout);

    StallWatch stalls(*window);
    Session session(program, stalls, speech, silence);
    if (!session.ready()) return fail("no XTest keyboard");
    const auto record = [&](const char* act, Figures figures) {
        std::printf("  %-10s press to recorder %6.0f ms, longest stall %6.0f ms, %s%s\n", act, figures.pressToStart,
                    figures.longestStall, qPrintable(figures.outcome), qPrintable(figures.note));
        std::fflush(stdout);
        rows.push_back({name, QString::fromLatin1(act), std::move(figures)});
    };

    session.dictate(false);  // warms the recorder up, as a first dictation does
    test::waitUntil([] { return false; }, 1s);

    stalls.reset();
    record("none", session.dictate(true));

    stalls.reset();
    if (!sqlite(library, {QStringLiteral("INSERT INTO mine VALUES ('a row of its own')")}))
        return fail("the insert failed");
    record("insert", session.dictate(true));

    test::waitUntil([] { return false; }, 2s);
    stalls.reset();
    if (::utimensat(AT_FDCWD, QFile::encodeName(library).constData(), nullptr, 0) != 0) return fail("the touch failed");
    record("touch", session.dictate(true));

    // The log filled to its checkpoint size by another program with its own
    // checkpoints off; the next save of the program's checkpoints.
    test::waitUntil([] { return false; }, 2s);
    const qint64 fill = std::max<qint64>(1, 1010 - logFrames(library));
    if (!sqlite(library,
                {QStringLiteral(".dbconfig no_ckpt_on_close on"),
                 QStringLiteral("PRAGMA wal_autocheckpoint = 0; "
                                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                "INSERT INTO mine SELECT hex(randomblob(1900)) FROM n;")
                     .arg(fill)}))
        return fail("the log could not be filled");
    const qint64 framesBefore = logFrames(library);
    const qint64 fileBefore = QFileInfo(library).size();
    // The first press after the fill has another program's write read again:
    // that is the insert's act, measured above. From this dictation's release
    // on (its save checkpoints) the stalls are counted.
    session.dictate(false, [&] { stalls.reset(); });
    Figures checkpoint = session.dictate(true);
    checkpoint.note = QStringLiteral(" (log %1 pages before the save; the file grew by %2 pages at it)")
                          .arg(framesBefore)
                          .arg((QFileInfo(library).size() - fileBefore) / 4096);
    record("checkpoint", std::move(checkpoint));

    program.terminate();
    program.waitForExit(60s);
    return rows;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Options options;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--recordings")
            options.recordings = args[i + 1].toInt();
        else if (args[i] == u"--characters")
            options.characters = args[i + 1].toInt();
        else if (args[i] == u"--only")
            options.only = args[i + 1];
    }
    if (!test::inTestSession()) {
        std::fprintf(stderr, "library-guard-latency: run it under scripts/with-test-session\n");
        return 2;
    }

    QTemporaryDir dir;
    std::vector<Row> all;
    for (const bool full : {false, true}) {
        if (!options.only.isEmpty() && options.only != (full ? u"full" : u"empty")) continue;
        const int count = full ? options.recordings : 0;
        const QString name = full ? QStringLiteral("%1 dictations").arg(count) : QStringLiteral("empty");
        const QString store = dir.filePath(name + QStringLiteral("/QuiloDesktop.sqlite"));
        QElapsedTimer made;
        made.start();
        if (!generate(store, count, options.characters)) qFatal("cannot make the library");
        std::printf("%s: %.1f MB, made in %.1f s\n", qPrintable(name), double(QFileInfo(store).size()) / 1e6,
                    double(made.elapsed()) / 1000);
        std::fflush(stdout);
        QTemporaryDir scratch;
        const std::vector<Row> rows = measure(name, store, count, scratch.path());
        all.insert(all.end(), rows.begin(), rows.end());
    }

    const double hold = double(HotKeyClassifier::kHoldThreshold.count());
    std::printf("\n%-18s %-11s %16s %16s %15s  %s\n", "library", "act", "press→recorder", "beyond the hold",
                "longest stall", "dictation");
    for (const Row& row : all)
        std::printf("%-18s %-11s %13.0f ms %13.0f ms %12.0f ms  %s\n", qPrintable(row.library), qPrintable(row.act),
                    row.figures.pressToStart, row.figures.pressToStart < 0 ? -1 : row.figures.pressToStart - hold,
                    row.figures.longestStall, qPrintable(row.figures.outcome));
    return 0;
}
