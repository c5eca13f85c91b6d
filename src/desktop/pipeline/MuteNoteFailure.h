#pragma once

#include <QString>

namespace quilo {

// Why the note of the outputs a mute session silenced (which the next launch
// reads to unmute what a crashed run left muted) could not be written or
// removed.
struct MuteNoteFailure {
    // What stood in the way, in terms the user can act on.
    enum class Cause {
        other,
        noSpace,        // the disk is full (or the user's quota)
        fileSizeLimit,  // the program may not write files that large (ulimit -f)
        readOnlyDisk,   // the disk is mounted for reading only
        notWritable,    // the note or its folder may not be written
    };
    // The note of a session that ended could not be removed: the next launch
    // may unmute outputs the user has muted since.
    bool removing = false;
    QString path;   // the note; empty when there is no folder for it
    QString words;  // the system's words
    Cause cause = Cause::other;
    friend bool operator==(const MuteNoteFailure&, const MuteNoteFailure&) = default;
};

// What a window says of it (plain text, paragraphs apart): what it means for
// the user, why in plain words, then the details (the note and the system's words).
QString muteNoteFailureDetail(const MuteNoteFailure& failure);

}  // namespace quilo
