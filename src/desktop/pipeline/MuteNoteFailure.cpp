/*
 * Composes the text a window shows for a mute note failure: what happened, the reason and the
 * details, parted by blank lines.
 */
#include "desktop/pipeline/MuteNoteFailure.h"

#include "desktop/text/Strings.h"

namespace quilo {

QString muteNoteFailureDetail(const MuteNoteFailure& failure)
{
    using Cause = MuteNoteFailure::Cause;
    // Holds for Cause::other and for any value the switch does not name.
    const char* reason = "mute_note_write_other";
    switch (failure.cause) {
    case Cause::noSpace: reason = "mute_note_write_no_space"; break;
    case Cause::fileSizeLimit: reason = "mute_note_write_size_limit"; break;
    case Cause::readOnlyDisk: reason = "mute_note_write_read_only_disk"; break;
    case Cause::notWritable: reason = "mute_note_write_not_writable"; break;
    case Cause::other: break;
    }
    // With a path this reads "path: words"; without one the system's words stand alone, with no
    // leading colon.
    const QString details =
        failure.path.isEmpty() ? failure.words : failure.path + QStringLiteral(": ") + failure.words;
    return uiText(failure.removing ? "mute_note_not_removed_detail" : "mute_note_not_saved_detail")
        + QStringLiteral("\n\n") + uiText(reason) + QStringLiteral("\n\n") + uiTextArg("store_open_details", {details});
}

}  // namespace quilo
