/*
 * Checks that with no sound server to reach, the microphone counts as absent and not as forbidden,
 * both when PulseAudioInput is asked directly and when RecordingService tries to record through
 * it.
 */
#include "desktop/pipeline/RecordingService.h"
#include "platform/audio/PulseAudioInput.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quilo;

namespace {
// Points the sound server address at nothing while it lives.
class NoSoundServer {
public:
    // Remembers whether the variable was set apart from its value, as an empty value and an unset
    // one must be restored differently.
    NoSoundServer() : m_had(qEnvironmentVariableIsSet("PULSE_SERVER")), m_old(qgetenv("PULSE_SERVER"))
    {
        // The path lies in a new, empty folder, so no socket can exist there.
        qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(m_dir.path()) + "/no-such-socket");
    }
    ~NoSoundServer()
    {
        if (m_had)
            qputenv("PULSE_SERVER", m_old);
        else
            qunsetenv("PULSE_SERVER");
    }

private:
    QTemporaryDir m_dir;
    bool m_had;
    QByteArray m_old;
};
}  // namespace

TEST(PulseAudioInput, UnreachableServerMeansNoMicrophoneNotARefusal)
{
    // Declared before the input so that the address is already replaced when the input is created,
    // and restored only after it is destroyed.
    NoSoundServer noServer;
    platform::PulseAudioInput input;
    EXPECT_EQ(input.authorizationStatus(), platform::MicrophoneAuthorization::notDetermined);
    EXPECT_TRUE(input.requestAccess());
    EXPECT_FALSE(input.hasDefaultCaptureDevice());

    QTemporaryDir dir;
    RecordingService service(input, [&]() -> std::expected<QString, QString> { return dir.path(); });
    const auto started = test::runTask(service.startRecording());
    ASSERT_FALSE(started.has_value());
    const auto* error = std::get_if<RecordingError>(&started.error());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind(), RecordingError::Case::microphoneUnavailable);
    // A failed start must leave no file behind in the recordings folder.
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}
