#pragma once

namespace quilo::platform {

// FFmpeg prints its own remarks (the AAC encoder's statistics, a decoder's
// warnings) straight to stderr. This sends them into the program's log at
// debug level, category "recording", and drops FFmpeg's verbose levels.
// Idempotent; every user of FFmpeg in the program calls it first.
void routeFfmpegLogToProgramLog();

}  // namespace quilo::platform
