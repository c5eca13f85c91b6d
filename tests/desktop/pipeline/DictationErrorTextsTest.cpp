/*
 * Checks that errors from the engine, the recorder and the start of a recording are turned into
 * the intended interface texts. Each engine error is paired with its text key and compared with
 * the looked-up text.
 */
#include "desktop/pipeline/DictationErrorTexts.h"
#include "desktop/text/Strings.h"

#include <gtest/gtest.h>

using namespace quilo;

TEST(DictationErrorTexts, EveryShownErrorHasAText)
{
    using K = EngineError::Kind;
    const std::pair<EngineError, const char*> engine[] = {
        {EngineError::modelNotDownloaded("m"), "error_model_not_downloaded"},
        {EngineError::engineUnavailable("e", "r"), "error_engine_unavailable"},
        {EngineError::localeUnsupported("xx"), "error_language_unsupported"},
        {EngineError::needsNewerOS("26.0"), "error_engine_needs_newer_os"},
        {EngineError::transcriptionFailed("r"), "error_transcription_failed"},
        {EngineError::emptyResult(), "error_no_speech"},
    };
    for (const auto& [error, key] : engine) {
        EXPECT_EQ(DictationErrorTexts::forEngine(error), uiText(key));
        // Checked separately, because a key missing from the table could give the same fallback on
        // both sides of the comparison above.
        EXPECT_TRUE(hasUiText(QString::fromLatin1(key))) << key;
    }
    EXPECT_TRUE(DictationErrorTexts::forEngine(EngineError{K::needsNewerOS, "26.0", {}})
                    .contains("not available on this system"));
    for (const char* key :
         {"panel_didnt_catch_that", "panel_note_not_saved", "error_mic_unavailable", "error_mic_permission_denied"})
        EXPECT_TRUE(hasUiText(QString::fromLatin1(key))) << key;
    // A missing recording file has no text of its own; the user sees the general transcription
    // failure.
    EXPECT_EQ(DictationErrorTexts::forRecording(RecordingError::fileNotFound()), uiText("error_transcription_failed"));
    // The platform recorder's own failure keeps its own words.
    const StartRecordingError platformFailure = platform::AudioRecorderError{QStringLiteral("device busy")};
    EXPECT_EQ(DictationErrorTexts::forStart(platformFailure), localizedDescription(platformFailure));
}
