#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <concepts>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

namespace quilo {

inline constexpr const char* kLogSubsystem = "com.quilo.desktop";

// "notice" is the log's default level.
enum class LogLevel { debug, info, notice, error };

enum class LogCategory {
    app,
    recording,
    hotkey,
    corrections,
    settings,
    rules,
    text,
    snippets,
    ai,
    models,
    transcription,
};

const char* logCategoryName(LogCategory category);
const char* logLevelName(LogLevel level);

enum class LogPrivacy {
    publicValue,     // always printed
    privateValue,    // printed only with sensitive logging on
    defaultPrivacy,  // numbers and flags printed, texts and objects hidden
};

struct LogArg {
    QString text;
    LogPrivacy privacy = LogPrivacy::defaultPrivacy;
    bool scalar = false;  // numbers and flags show under default privacy

    bool hidden(bool sensitive) const
    {
        if (sensitive) return false;
        switch (privacy) {
        case LogPrivacy::publicValue: return false;
        case LogPrivacy::privateValue: return true;
        case LogPrivacy::defaultPrivacy: return !scalar;
        }
        return true;
    }
};

namespace detail {
template <typename T>
concept HasDebugDescription = requires(const T& t) {
    { t.debugDescription() } -> std::convertible_to<QString>;
};

inline LogArg makeArg(const QString& v) { return {v, LogPrivacy::defaultPrivacy, false}; }
inline LogArg makeArg(const char* v) { return {QString::fromUtf8(v), LogPrivacy::defaultPrivacy, false}; }
inline LogArg makeArg(const std::string& v) { return {QString::fromStdString(v), LogPrivacy::defaultPrivacy, false}; }
inline LogArg makeArg(std::string_view v)
{
    return {QString::fromUtf8(v.data(), qsizetype(v.size())), LogPrivacy::defaultPrivacy, false};
}
inline LogArg makeArg(const QByteArray& v) { return {QString::fromUtf8(v), LogPrivacy::defaultPrivacy, false}; }
inline LogArg makeArg(QLatin1String v) { return {QString(v), LogPrivacy::defaultPrivacy, false}; }
inline LogArg makeArg(bool v)
{
    return {v ? QStringLiteral("true") : QStringLiteral("false"), LogPrivacy::defaultPrivacy, true};
}
inline LogArg makeArg(const LogArg& v) { return v; }

template <typename T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
LogArg makeArg(T v)
{
    if constexpr (std::is_floating_point_v<T>)
        return {QString::number(double(v), 'g', 6), LogPrivacy::defaultPrivacy, true};
    else
        return {QString::number(v), LogPrivacy::defaultPrivacy, true};
}

template <HasDebugDescription T>
LogArg makeArg(const T& v)
{
    return {QString(v.debugDescription()), LogPrivacy::defaultPrivacy, false};
}
}  // namespace detail

// Safe values (keys, identifiers, states, counts, durations).
template <typename T>
LogArg pub(const T& v)
{
    LogArg a = detail::makeArg(v);
    a.privacy = LogPrivacy::publicValue;
    return a;
}

// Values that must never reach the stored log (snippet triggers, secrets' names).
template <typename T>
LogArg priv(const T& v)
{
    LogArg a = detail::makeArg(v);
    a.privacy = LogPrivacy::privateValue;
    return a;
}

struct LogRecord {
    QString category;
    LogLevel level = LogLevel::info;
    QString message;   // every value in clear
    QString redacted;  // as the stderr sink prints it
};

class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(const LogRecord& record) = 0;
};

// One logger per category under the subsystem "com.quilo.desktop". Messages use
// "{}" as placeholders, filled in order with the typed arguments.
class Logger {
public:
    explicit Logger(LogCategory category) : m_category(category) {}

    LogCategory category() const { return m_category; }

    template <typename... A>
    void debug(std::string_view fmt, const A&... a) const
    {
        logMessage(LogLevel::debug, fmt, {detail::makeArg(a)...});
    }
    template <typename... A>
    void info(std::string_view fmt, const A&... a) const
    {
        logMessage(LogLevel::info, fmt, {detail::makeArg(a)...});
    }
    template <typename... A>
    void notice(std::string_view fmt, const A&... a) const
    {
        logMessage(LogLevel::notice, fmt, {detail::makeArg(a)...});
    }
    template <typename... A>
    void error(std::string_view fmt, const A&... a) const
    {
        logMessage(LogLevel::error, fmt, {detail::makeArg(a)...});
    }

    void logMessage(LogLevel level, std::string_view fmt, const QList<LogArg>& args) const;

private:
    LogCategory m_category;
};

// The process-wide loggers, created once on first use.
Logger& log(LogCategory category);

struct QuiloLog {
    static Logger& app() { return log(LogCategory::app); }
    static Logger& recording() { return log(LogCategory::recording); }
    static Logger& hotkey() { return log(LogCategory::hotkey); }
    static Logger& corrections() { return log(LogCategory::corrections); }
    static Logger& settings() { return log(LogCategory::settings); }
    static Logger& rules() { return log(LogCategory::rules); }
    static Logger& text() { return log(LogCategory::text); }
    static Logger& snippets() { return log(LogCategory::snippets); }
    static Logger& ai() { return log(LogCategory::ai); }
    static Logger& models() { return log(LogCategory::models); }
    static Logger& transcription() { return log(LogCategory::transcription); }
};

// Renders a message; exposed for tests and sinks.
QString renderLogMessage(std::string_view fmt, const QList<LogArg>& args, bool sensitive);

// Whether values hidden by privacy print in clear (QUILO_LOG_SENSITIVE=1).
bool logSensitiveEnabled();

void addLogSink(LogSink* sink);
void removeLogSink(LogSink* sink);
// The stderr sink is on by default; tests may silence it.
void setStderrLogging(bool enabled);

// Records every message while it lives; for tests.
class LogCapture : public LogSink {
public:
    LogCapture();
    ~LogCapture() override;
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void write(const LogRecord& record) override;

    QList<LogRecord> records() const;
    // Messages (in clear) of one category, in order.
    QStringList messages(LogCategory category) const;
    bool contains(const QString& fragment) const;
    void clear();

private:
    mutable std::mutex m_mutex;
    QList<LogRecord> m_records;
};

}  // namespace quilo
