/*
 * Checks that a failed model download is explained to the user by its real cause. Each table row
 * pairs a WhisperModelDownloadError with the text modelDownloadFailureText must return for it. The
 * checks after the loop look at the wording itself, because comparing text with text would still
 * pass if two causes shared one sentence.
 */
#include "desktop/model/ModelDownloadFailure.h"
#include "desktop/text/Strings.h"
#include "transcription/WhisperModelManager.h"

#include <gtest/gtest.h>

using namespace quilo;
using Kind = WhisperModelDownloadError::Kind;

// Only what a connection can cause asks the user to check it.
TEST(ModelDownloadFailure, EachCauseIsToldAsItIs)
{
    // Shared by the transport and size mismatch rows: a body cut short, such as 1 byte of 2, is
    // told like a refused connection.
    const QString connection = uiText("onboarding_transcription_download_failed");
    struct Case {
        WhisperModelDownloadError error;
        QString text;
    };
    // The English details given here, such as "Connection refused", do not show up in the expected
    // texts; only the status or the path is filled in.
    const Case cases[] = {
        {{Kind::transport, {}, 0, QStringLiteral("Connection refused")}, connection},
        {{Kind::sizeMismatch, {}, 0, QStringLiteral("received 1 of 2 bytes")}, connection},
        {{Kind::noSpace, {}, 0, QStringLiteral("No space left on device")}, uiText("model_download_no_space")},
        // A size limit is no full disk: freeing space would not help.
        {{Kind::fileSizeLimit, {}, 0, QStringLiteral("File too large")}, uiText("model_download_size_limit")},
        {{Kind::readOnlyDisk, {}, 0, QStringLiteral("Read-only file system"), QStringLiteral("/mnt/models")},
         uiTextArg("model_download_read_only_disk", {QStringLiteral("/mnt/models")})},
        {{Kind::linkLeadsNowhere, {}, 0, QStringLiteral("No such file or directory"), QStringLiteral("/data/models")},
         uiTextArg("model_download_link_leads_nowhere", {QStringLiteral("/data/models")})},
        {{Kind::checksumMismatch, {}, 0, QStringLiteral("SHA-1 00")}, uiText("model_download_checksum_failed")},
        {{Kind::httpStatus, {}, 404, QStringLiteral("status 404")},
         uiTextArg("model_download_server_refused", {QStringLiteral("404")})},
        // A file where the models' folder belongs: the folder is named.
        {{Kind::io,
          {},
          0,
          QStringLiteral("could not create the download folder"),
          QStringLiteral("/home/u/.local/share/QuiloDesktop/WhisperModels/models")},
         uiTextArg("model_download_folder_failed",
                   {QStringLiteral("/home/u/.local/share/QuiloDesktop/WhisperModels/models")})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.debugDescription().toStdString());
        EXPECT_EQ(modelDownloadFailureText(c.error), c.text);
    }
    EXPECT_NE(uiText("model_download_no_space"), connection);
    EXPECT_FALSE(uiText("model_download_size_limit").contains(QStringLiteral("Free some space")));
    // The detail is left empty, so 404 can reach the text only from the numeric status field.
    EXPECT_TRUE(modelDownloadFailureText({Kind::httpStatus, {}, 404, {}}).contains(QStringLiteral("404")));
    EXPECT_FALSE(modelDownloadFailureText({Kind::httpStatus, {}, 404, {}}).contains(QStringLiteral("connection")));
    // Here too the detail is empty, so the folder has to come from the path field.
    const QString folder = modelDownloadFailureText({Kind::io, {}, 0, {}, QStringLiteral("/data/WhisperModels")});
    EXPECT_TRUE(folder.contains(QStringLiteral("/data/WhisperModels"))) << folder.toStdString();
    EXPECT_FALSE(folder.contains(QStringLiteral("connection"))) << folder.toStdString();
}
