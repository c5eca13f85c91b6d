/*
 * Turns a StoreError into text for the user in three forms that build on each other.
 * storeFailureReason picks one sentence from the cause, storeFailureDetail appends to it what is
 * known of a lost file and the store's message, and libraryUnreadableDetail pairs it with advice.
 * The functions keep no state; the wording comes from the string table by key.
 */
#include "desktop/model/StoreFailure.h"

#include "desktop/text/Strings.h"

namespace quilo {

QString storeFailureReason(const StoreError& error)
{
    // Each cause is named and there is no default, so a compiler that checks enum switches can
    // point out a new one. The causes that break share the general sentence below.
    switch (error.cause) {
    case StoreError::Cause::noSpace: return uiText("store_write_no_space");
    case StoreError::Cause::fileSizeLimit: return uiText("store_write_size_limit");
    case StoreError::Cause::notWritable: return uiText("store_write_not_writable");
    case StoreError::Cause::readOnlyDisk: return uiText("store_write_read_only_disk");
    case StoreError::Cause::danglingLink: return uiText("store_write_dangling_link");
    case StoreError::Cause::notALibrary: return uiText("store_write_not_a_library");
    case StoreError::Cause::foreignSideFiles: return uiText("store_write_foreign_side_files");
    case StoreError::Cause::folderInPlace: return uiText("store_write_folder_in_place");
    case StoreError::Cause::pipeInPlace:
    case StoreError::Cause::deviceInPlace:
    case StoreError::Cause::danglingFileLink:
    case StoreError::Cause::newerVersion:
    case StoreError::Cause::other: break;
    }
    return uiText("store_write_other");
}

QString storeFailureDetail(const StoreError& error)
{
    QString detail = storeFailureReason(error);
    // `kept` is looked at only when a file was lost; an empty `lostFile` skips the whole part.
    if (!error.lostFile.isEmpty()) {
        detail += QStringLiteral("\n\n")
            + uiTextArg(error.cause == StoreError::Cause::foreignSideFiles ? "store_write_side_files_lost"
                                                                           : "store_write_file_lost",
                        {error.lostFile});
        // A space carries on the paragraph about the lost file; the copy's path starts a paragraph
        // of its own.
        switch (error.kept) {
        case StoreError::Kept::inLibrary: detail += QLatin1Char(' ') + uiText("store_write_kept_in_library"); break;
        case StoreError::Kept::copy:
            detail += QStringLiteral("\n\n") + uiTextArg("store_write_kept_copy", {error.keptCopy});
            break;
        case StoreError::Kept::lostSinceLastWrite:
            detail += QLatin1Char(' ') + uiText("store_write_lost_since_last_write");
            break;
        case StoreError::Kept::lostSinceStart:
            detail += QLatin1Char(' ') + uiText("store_write_lost_since_start");
            break;
        case StoreError::Kept::notSaid: break;
        }
    }
    if (!error.message.isEmpty()) detail += QStringLiteral("\n\n") + uiTextArg("store_open_details", {error.message});
    return detail;
}

QString libraryUnreadableDetail(const StoreError& error)
{
    // The general sentence of storeFailureReason comes from the texts for writes, so `other` takes
    // one meant for reading.
    const QString reason =
        error.cause == StoreError::Cause::other ? uiText("library_unreadable_other") : storeFailureReason(error);
    return reason + QLatin1Char(' ') + uiText("library_unreadable_advice");
}

}  // namespace quilo
