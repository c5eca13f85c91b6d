// Event sounds through libcanberra against the test session's sound server.
#include "desktop/pipeline/SoundService.h"
#include "platform/sounds/CanberraSoundPlayer.h"
#include "support/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace quilo;
using quilo::test::waitUntil;

TEST(CanberraSoundPlayer, EveryFeedbackSoundIsInTheFreedesktopTheme)
{
    for (auto sound : {SoundService::Sound::tink, SoundService::Sound::pop, SoundService::Sound::basso,
                       SoundService::Sound::glass}) {
        // The event id becomes the file's base name, so each id must match a theme file exactly.
        const QString file =
            QStringLiteral("/usr/share/sounds/freedesktop/stereo/%1.oga").arg(SoundService::eventId(sound));
        EXPECT_TRUE(QFile::exists(file)) << file.toStdString();
    }
}

TEST(CanberraSoundPlayer, ThemeSoundPlaysToTheEndAndAMissingOneReportsNothing)
{
    // Stops here outside the test session, before a player is made.
    ASSERT_TRUE(test::inTestSession()) << "run under scripts/with-test-session";
    platform::CanberraSoundPlayer player;
    bool played = false;
    player.play(SoundService::eventId(SoundService::Sound::tink), [&] { played = true; });
    EXPECT_TRUE(waitUntil([&] { return played; }, std::chrono::seconds(15)));

    bool missingDone = false;
    // The callback must run for an unknown id too, or code waiting for the end of a sound would
    // wait forever.
    player.play(QStringLiteral("quilo-no-such-sound"), [&] { missingDone = true; });
    EXPECT_TRUE(waitUntil([&] { return missingDone; }, std::chrono::seconds(15)));
    // The callback may be left out. Nothing is checked afterwards: the call just has to return,
    // and the player is destroyed right after it.
    player.play(QStringLiteral("quilo-no-such-sound"));
}
