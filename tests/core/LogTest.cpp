/*
 * Checks how log messages are rendered, what reaches stderr and the capture sink, and that loggers
 * are shared between threads. Stderr is examined by pointing its descriptor at a temporary file,
 * while LogCapture collects the records themselves. The stderr switch and the environment variable
 * hold for the whole process, so the tests put them back after use.
 */
#include "core/Log.h"

#include <QThread>
#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace quilo;

namespace {

// Captures what the stderr sink writes while it lives.
class StderrCapture {
public:
    StderrCapture()
    {
        // Text buffered earlier must go to the real stderr, not into the capture.
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        m_file = std::tmpfile();
        ::dup2(::fileno(m_file), STDERR_FILENO);
    }
    // Call it once per capture: it restores stderr, reads back the file and closes both handles.
    QString finish()
    {
        // Flushed while the descriptor still points at the file, or the last output would land on
        // the real stderr.
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        // The duplicated descriptor shares its offset with the file, which stands at the end after
        // writing.
        std::rewind(m_file);
        QByteArray out;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0) out.append(buffer, qsizetype(n));
        std::fclose(m_file);
        return QString::fromUtf8(out);
    }

private:
    int m_saved = -1;
    FILE* m_file = nullptr;
};

struct SensitiveEnv {
    explicit SensitiveEnv(bool on) { on ? qputenv("QUILO_LOG_SENSITIVE", "1") : qunsetenv("QUILO_LOG_SENSITIVE"); }
    ~SensitiveEnv() { qunsetenv("QUILO_LOG_SENSITIVE"); }
};

}  // namespace

TEST(Log, RendersPrivacyMarkers)
{
    struct Case {
        LogArg arg;
        const char* hidden;
        const char* sensitive;
    };
    // Without a marker, text is hidden but numbers and flags show; priv hides even a number, as 7
    // becomes "<private>".
    const Case cases[] = {
        {pub(QStringLiteral("whisper")), "whisper", "whisper"},
        {priv(QStringLiteral("brb")), "<private>", "brb"},
        {detail::makeArg(QStringLiteral("com.example.App")), "<private>", "com.example.App"},
        {detail::makeArg(42), "42", "42"},        // numbers show under default privacy
        {detail::makeArg(true), "true", "true"},  // and so do flags
        {priv(7), "<private>", "7"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(renderLogMessage("v={}", {c.arg}, false), QStringLiteral("v=") + QLatin1String(c.hidden));
        EXPECT_EQ(renderLogMessage("v={}", {c.arg}, true), QStringLiteral("v=") + QLatin1String(c.sensitive));
    }
    // With fewer arguments than places, the places left over stay in the text as "{}".
    EXPECT_EQ(renderLogMessage("a {} b {}", {pub(1)}, false), QStringLiteral("a 1 b {}"));
}

TEST(Log, StderrHidesPrivateValuesCaptureSinkKeepsThem)
{
    setStderrLogging(true);
    for (bool sensitive : {false, true}) {
        // The variable changes between the two passes of one process, so a value remembered from
        // the first pass would fail the second.
        SensitiveEnv env(sensitive);
        LogCapture capture;
        StderrCapture err;
        log(LogCategory::snippets)
            .info("SnippetService: expanded trigger {} ({} chars)", priv(QStringLiteral("sig")), pub(3));
        // Stderr is restored before the checks, since a failed ASSERT leaves the test early.
        const QString printed = err.finish();

        EXPECT_TRUE(
            printed.contains(QStringLiteral(" info com.quilo.desktop[snippets] SnippetService: expanded trigger ")));
        EXPECT_EQ(printed.contains(QStringLiteral("<private>")), !sensitive) << printed.toStdString();
        EXPECT_EQ(printed.contains(QStringLiteral("trigger sig (3 chars)")), sensitive) << printed.toStdString();

        const QList<LogRecord> records = capture.records();
        ASSERT_EQ(records.size(), 1);
        EXPECT_EQ(records[0].category, QStringLiteral("snippets"));
        EXPECT_EQ(records[0].level, LogLevel::info);
        // The capture sink gets the real value in both passes, whatever stderr shows.
        EXPECT_EQ(records[0].message, QStringLiteral("SnippetService: expanded trigger sig (3 chars)"));
    }
    setStderrLogging(false);
}

TEST(Log, LevelsAndCategoryNames)
{
    LogCapture capture;
    QuiloLog::transcription().notice("Runtime.prepare cancelled key={}", pub(QStringLiteral("whisper:ggml-small")));
    QuiloLog::models().error("download failed: {}", QStringLiteral("boom"));
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].category, QStringLiteral("transcription"));
    EXPECT_EQ(records[0].level, LogLevel::notice);
    // The notice level is printed under the name "default".
    EXPECT_STREQ(logLevelName(records[0].level), "default");
    EXPECT_EQ(records[1].category, QStringLiteral("models"));
    EXPECT_EQ(capture.messages(LogCategory::models), QStringList{QStringLiteral("download failed: boom")});
}

TEST(Log, FirstUseFromManyThreadsYieldsOneLogger)
{
    // Sized up front, so each thread writes a slot of its own and needs no lock.
    std::vector<const Logger*> seen(8, nullptr);
    std::vector<std::unique_ptr<QThread>> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back(QThread::create([&seen, i] { seen[i] = &log(LogCategory::rules); }));
    // All threads exist before the first one starts, so their first calls can overlap. No other
    // test here uses the rules category.
    for (auto& t : threads) t->start();
    // Every slot is written once its thread has ended; only then may they be read.
    for (auto& t : threads) t->wait();
    for (const Logger* p : seen) EXPECT_EQ(p, seen.front());
    EXPECT_EQ(seen.front()->category(), LogCategory::rules);
}
