/*
 * Builds the title, problem and detail shown when the library will not open. The cause picks a
 * pair of texts, one for the problem and one for the advice; the path, the advice and the store's
 * message then become the paragraphs of the detail. The function only composes text and leaves
 * showing it to the caller.
 */
#include "desktop/model/StoreOpenNotice.h"

#include "desktop/text/Strings.h"

namespace quilo {

StoreOpenNotice storeOpenNotice(const StoreError& error, const QString& storePath, bool fileExisted)
{
    QString problem;
    QString advice;
    // Every branch must set both strings. With no default, a cause added to the enum but not here
    // would give a notice with an empty problem and empty advice.
    switch (error.cause) {
    case StoreError::Cause::noSpace:
        problem = uiText("store_open_no_space");
        advice = uiText("store_open_no_space_advice");
        break;
    case StoreError::Cause::fileSizeLimit:
        problem = uiText("store_open_size_limit");
        advice = uiText("store_open_size_limit_advice");
        break;
    case StoreError::Cause::readOnlyDisk:
        problem = uiText("store_open_read_only_disk");
        advice = uiText("store_open_read_only_disk_advice");
        break;
    case StoreError::Cause::danglingLink:
        problem = uiText("store_open_dangling_link");
        advice = uiText("store_open_dangling_link_advice");
        break;
    case StoreError::Cause::notWritable:
        problem = uiText("store_open_not_writable");
        advice = uiText("store_open_not_writable_advice");
        break;
    case StoreError::Cause::notALibrary:
        problem = uiText("store_open_not_a_library");
        advice = uiText("store_open_not_a_library_advice");
        break;
    case StoreError::Cause::foreignSideFiles:
        problem = uiText("store_open_foreign_side_files");
        advice = uiText("store_open_foreign_side_files_advice");
        break;
    case StoreError::Cause::folderInPlace:
        problem = uiText("store_open_folder_in_place");
        advice = uiText("store_open_folder_in_place_advice");
        break;
    case StoreError::Cause::pipeInPlace:
        problem = uiText("store_open_pipe_in_place");
        // A pipe and a device differ in the problem named but share this advice, since in both
        // cases something other than a regular file stands in the library's place.
        advice = uiText("store_open_not_a_file_advice");
        break;
    case StoreError::Cause::deviceInPlace:
        problem = uiText("store_open_device_in_place");
        advice = uiText("store_open_not_a_file_advice");
        break;
    case StoreError::Cause::danglingFileLink:
        problem = uiText("store_open_dangling_file_link");
        advice = uiText("store_open_dangling_file_link_advice");
        break;
    case StoreError::Cause::newerVersion:
        problem = uiText("store_open_newer_version");
        advice = uiText("store_open_newer_version_advice");
        break;
    case StoreError::Cause::other:
        problem = uiText("store_open_other");
        advice = uiText("store_open_other_advice");
        break;
    }
    // The order is file, advice, message, with a blank line between them. With `fileExisted` true
    // the "untouched" sentence joins the advice in the second paragraph; with false that paragraph
    // is the advice alone, so there are three paragraphs either way.
    const QStringList paragraphs{uiTextArg("store_open_file", {storePath}),
                                 fileExisted ? advice + QLatin1Char(' ') + uiText("store_open_untouched") : advice,
                                 uiTextArg("store_open_details", {error.message})};
    return {uiText("store_open_failed_title"), problem, paragraphs.join(QStringLiteral("\n\n"))};
}

}  // namespace quilo
