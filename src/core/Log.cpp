/*
 * Turns a format text and its typed arguments into one record, prints it to stderr and hands it to
 * the registered sinks. Logger::logMessage does all this on the calling thread: it renders the
 * text twice, in clear and redacted, writes the redacted line if stderr logging lets it through,
 * then calls the sinks in the order they were added. The sink list is shared by the whole process
 * and guarded by one mutex. That mutex stays held while sinks write, so a sink's write must not
 * log, nor add or remove sinks.
 */
#include "core/Log.h"

#include <QDateTime>
#include <array>
#include <atomic>
#include <cstdio>

namespace quilo {

namespace {
std::mutex gSinkMutex;
QList<LogSink*>& sinks()
{
    static QList<LogSink*> list;
    return list;
}
std::atomic<bool> gStderrEnabled{true};

bool debugToStderr()
{
    // Read once, at the first debug message that gets this far; later changes to the variable have
    // no effect.
    static const bool enabled = qEnvironmentVariable("QUILO_LOG_LEVEL") == QLatin1String("debug");
    return enabled;
}
}  // namespace

const char* logCategoryName(LogCategory category)
{
    switch (category) {
    case LogCategory::app: return "app";
    case LogCategory::recording: return "recording";
    case LogCategory::hotkey: return "hotkey";
    case LogCategory::corrections: return "corrections";
    case LogCategory::settings: return "settings";
    case LogCategory::rules: return "rules";
    case LogCategory::text: return "text";
    case LogCategory::snippets: return "snippets";
    case LogCategory::ai: return "ai";
    case LogCategory::models: return "models";
    case LogCategory::transcription: return "transcription";
    }
    return "app";
}

const char* logLevelName(LogLevel level)
{
    switch (level) {
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::notice: return "default";
    case LogLevel::error: return "error";
    }
    return "default";
}

bool logSensitiveEnabled() { return qEnvironmentVariableIntValue("QUILO_LOG_SENSITIVE") == 1; }

// Inserted texts are not scanned again, so a "{}" inside an argument stays as it is. Placeholders
// beyond the arguments remain and surplus arguments are dropped: "a {} b {}" with the single
// argument 5 gives "a 5 b {}".
QString renderLogMessage(std::string_view fmt, const QList<LogArg>& args, bool sensitive)
{
    QString out;
    out.reserve(qsizetype(fmt.size()) + 32);
    qsizetype next = 0;
    std::size_t start = 0;
    while (start < fmt.size()) {
        const std::size_t at = fmt.find("{}", start);
        if (at == std::string_view::npos) {
            out += QString::fromUtf8(fmt.data() + start, qsizetype(fmt.size() - start));
            break;
        }
        out += QString::fromUtf8(fmt.data() + start, qsizetype(at - start));
        if (next < args.size()) {
            const LogArg& arg = args[next++];
            out += arg.hidden(sensitive) ? QStringLiteral("<private>") : arg.text;
        } else {
            out += QStringLiteral("{}");
        }
        start = at + 2;
    }
    return out;
}

void Logger::logMessage(LogLevel level, std::string_view fmt, const QList<LogArg>& args) const
{
    LogRecord record;
    record.category = QString::fromLatin1(logCategoryName(m_category));
    record.level = level;
    // Holds even private values in clear, so a sink that must not reveal them has to use
    // `redacted`.
    record.message = renderLogMessage(fmt, args, true);
    record.redacted = renderLogMessage(fmt, args, logSensitiveEnabled());

    // The switch and the level filter apply to stderr only; sinks receive debug messages too.
    if (gStderrEnabled.load(std::memory_order_relaxed) && (level != LogLevel::debug || debugToStderr())) {
        const QByteArray line =
            (QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + QLatin1Char(' ')
             + QLatin1String(logLevelName(level)) + QLatin1Char(' ') + QLatin1String(kLogSubsystem) + QLatin1Char('[')
             + record.category + QStringLiteral("] ") + record.redacted + QLatin1Char('\n'))
                .toUtf8();
        std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
        std::fflush(stderr);
    }

    std::lock_guard lock(gSinkMutex);
    for (LogSink* sink : sinks()) sink->write(record);
}

Logger& log(LogCategory category)
{
    // Function-local statics: creation is thread-safe and happens once.
    static std::array<Logger, 11> loggers{
        Logger(LogCategory::app),         Logger(LogCategory::recording),    Logger(LogCategory::hotkey),
        Logger(LogCategory::corrections), Logger(LogCategory::settings),     Logger(LogCategory::rules),
        Logger(LogCategory::text),        Logger(LogCategory::snippets),     Logger(LogCategory::ai),
        Logger(LogCategory::models),      Logger(LogCategory::transcription)};
    // The enum value is the index, so the array must list the categories in enum order. A new
    // category needs an entry here, a larger array size and a name in logCategoryName.
    return loggers[std::size_t(category)];
}

void addLogSink(LogSink* sink)
{
    std::lock_guard lock(gSinkMutex);
    sinks().append(sink);
}

void removeLogSink(LogSink* sink)
{
    std::lock_guard lock(gSinkMutex);
    // Waits for a write in progress, so once this returns the sink is no longer called, even if it
    // had been added twice.
    sinks().removeAll(sink);
}

void setStderrLogging(bool enabled) { gStderrEnabled.store(enabled); }

LogCapture::LogCapture() { addLogSink(this); }
// Runs before the members are destroyed, so no record arrives at a list that is gone.
LogCapture::~LogCapture() { removeLogSink(this); }

void LogCapture::write(const LogRecord& record)
{
    std::lock_guard lock(m_mutex);
    m_records.append(record);
}

QList<LogRecord> LogCapture::records() const
{
    std::lock_guard lock(m_mutex);
    return m_records;
}

QStringList LogCapture::messages(LogCategory category) const
{
    const QString name = QString::fromLatin1(logCategoryName(category));
    std::lock_guard lock(m_mutex);
    QStringList out;
    for (const LogRecord& r : m_records)
        if (r.category == name) out.append(r.message);
    return out;
}

// Searches the clear text, so it also finds values that the redacted form hides.
bool LogCapture::contains(const QString& fragment) const
{
    std::lock_guard lock(m_mutex);
    for (const LogRecord& r : m_records)
        if (r.message.contains(fragment)) return true;
    return false;
}

void LogCapture::clear()
{
    std::lock_guard lock(m_mutex);
    m_records.clear();
}

}  // namespace quilo
