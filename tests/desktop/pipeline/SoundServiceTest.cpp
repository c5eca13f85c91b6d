/*
 * Checks SoundService through a fake player that keeps the ids it was asked to play and ends its
 * sounds when told. Glass is put off by a delay, while tink can report back through a callback,
 * either when the sound ends or when a time limit passes.
 */
#include "core/Async.h"
#include "desktop/pipeline/SoundService.h"
#include "platform/sounds/FakeSoundPlayer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace quilo;
using quilo::test::runTask;
using quilo::test::waitUntil;

namespace {
class SoundServiceTest : public ::testing::Test {
protected:
    platform::FakeSoundPlayer player;
    SoundService sounds{player};
};
}  // namespace

TEST_F(SoundServiceTest, EachSoundAsksForItsThemeEvent)
{
    sounds.playTink();
    sounds.playPop();
    sounds.playBasso();
    EXPECT_EQ(player.playedIds(),
              (QStringList{QStringLiteral("message-new-instant"), QStringLiteral("message"),
                           QStringLiteral("dialog-error")}));
    EXPECT_EQ(SoundService::eventId(SoundService::Sound::glass), QStringLiteral("complete"));
}

TEST_F(SoundServiceTest, GlassPlaysAfterItsDelayOncePerCall)
{
    // The calls come 100 ms apart with a 300 ms delay, so nothing has played at the second one.
    // Two plays at the end show that it neither replaced nor cancelled the first.
    sounds.playGlass(0.3);
    runTask(sleepFor(std::chrono::milliseconds(100)));
    sounds.playGlass(0.3);
    EXPECT_TRUE(player.playedIds().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return player.playedIds().size() == 2; }));
    EXPECT_EQ(player.playedIds(), (QStringList{QStringLiteral("complete"), QStringLiteral("complete")}));
}

TEST_F(SoundServiceTest, TinkTellsWhenItHasPlayedOnce)
{
    int played = 0;
    sounds.playTink([&] { ++played; });
    EXPECT_EQ(played, 0);
    player.finishAll();
    EXPECT_EQ(played, 1);
    // The bound passing later changes nothing.
    runTask(sleepFor(SoundService::kPlayedMaxWait + std::chrono::milliseconds(100)));
    EXPECT_EQ(played, 1);
}

TEST_F(SoundServiceTest, TinkThatNeverEndsStillReleasesTheWaiter)
{
    int played = 0;
    sounds.playTink([&] { ++played; });
    ASSERT_TRUE(waitUntil([&] { return played == 1; }));
    // The time limit has already released the waiter, so a late end must not call back again.
    player.finishAll();
    EXPECT_EQ(played, 1);
}
