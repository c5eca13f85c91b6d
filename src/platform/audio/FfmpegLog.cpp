#include "platform/audio/FfmpegLog.h"

#include "core/Log.h"

#include <cstdarg>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace quilo::platform {

namespace {

void onFfmpegLog(void* avClass, int level, const char* format, va_list arguments)
{
    if (level > AV_LOG_INFO) return;
    // FFmpeg may build one line from several calls; the prefix goes on its first part only.
    thread_local int printPrefix = 1;
    char line[1024] = {};
    av_log_format_line2(avClass, level, format, arguments, line, sizeof line, &printPrefix);
    const QString text = QString::fromUtf8(line).trimmed();
    if (text.isEmpty()) return;
    log(LogCategory::recording).debug("FFmpeg: {}", pub(text));
}

}  // namespace

void routeFfmpegLogToProgramLog()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(&onFfmpegLog); });
}

}  // namespace quilo::platform
