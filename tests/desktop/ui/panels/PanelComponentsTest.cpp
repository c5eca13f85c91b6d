#include "desktop/ui/panels/DictationPanelWindow.h"
#include "desktop/ui/panels/PanelAnimationComponents.h"

#include <gtest/gtest.h>

using quilo::ElapsedTimeText;
using quilo::LayerAnimated;
using quilo::WaveformBars;

TEST(WaveformBars, BarHeightsFollowTheLiftedLevelWithAFloor)
{
    struct Case {
        float level;
        qreal height;  // in a meter 100 px tall
    };
    const Case cases[] = {
        {0.0f, 3},         // silence still draws a 3 px bar
        {-0.5f, 3},        // below zero counts as silence
        {0.0001f, 3},      // 100 * sqrt(0.0001) * 1.6 = 1.6, lifted to the floor
        {0.25f, 80},       // sqrt(0.25) * 1.6
        {0.390625f, 100},  // 1 / 1.6², the first full bar
        {0.4f, 100},      {1.0f, 100}, {3.0f, 100},
    };
    for (const Case& c : cases) {
        const auto bars = WaveformBars::barRects({c.level}, QSizeF(50, 100));
        ASSERT_EQ(bars.size(), 1);
        EXPECT_NEAR(bars[0].height(), c.height, 1e-6) << c.level;
        EXPECT_NEAR(bars[0].center().y(), 50, 1e-6) << "bars are centred vertically";
    }
}

TEST(WaveformBars, BarsShareTheWidthWithTwoPixelGaps)
{
    EXPECT_TRUE(WaveformBars::barRects({}, QSizeF(96, 22)).isEmpty());

    const auto one = WaveformBars::barRects({0.5f}, QSizeF(96, 22));
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one[0].width(), 96) << "a single level gets the whole width";

    // The panel's meter: 24 levels in 96 x 22.
    const auto bars = WaveformBars::barRects(QList<float>(24, 0.1f), QSizeF(96, 22));
    ASSERT_EQ(bars.size(), 24);
    const qreal width = (96 - 23 * 2) / 24.0;
    for (int i = 0; i < 24; ++i) EXPECT_NEAR(bars[i].width(), width, 1e-9);
    for (int i = 1; i < 24; ++i) EXPECT_NEAR(bars[i].left() - bars[i - 1].right(), 2, 1e-9);
    EXPECT_NEAR(bars.front().left(), 0, 1e-9);
    EXPECT_NEAR(bars.back().right(), 96, 1e-9);

    // Too many levels for the width: bars keep 1 px and overflow evenly.
    const auto crowded = WaveformBars::barRects(QList<float>(40, 0.1f), QSizeF(96, 22));
    EXPECT_EQ(crowded[0].width(), 1);
    EXPECT_NEAR(crowded.front().left() + crowded.back().right(), 96, 1e-9);
}

TEST(ElapsedTimeText, CountsWholeMinutesAndSeconds)
{
    const std::pair<qint64, const char*> cases[] = {
        {0, "0:00"},      {999, "0:00"},      {7'000, "0:07"},      {59'999, "0:59"}, {60'000, "1:00"},
        {65'400, "1:05"}, {720'000, "12:00"}, {3'600'000, "60:00"}, {-5'000, "0:00"},  // a start in the future
    };
    for (const auto& [ms, text] : cases) EXPECT_EQ(ElapsedTimeText::format(ms), QLatin1String(text)) << ms;
}

TEST(LayerAnimated, PulseFadesToAThirdAndBackEverySecondAndAHalf)
{
    EXPECT_DOUBLE_EQ(LayerAnimated::pulseOpacity(0), 1.0);
    EXPECT_NEAR(LayerAnimated::pulseOpacity(800), 0.35, 1e-9);
    EXPECT_NEAR(LayerAnimated::pulseOpacity(1600), 1.0, 1e-9);
    EXPECT_NEAR(LayerAnimated::pulseOpacity(400), LayerAnimated::pulseOpacity(1200), 1e-9) << "the way back mirrors";
    for (qint64 t = 0; t < 3200; t += 37) {
        EXPECT_GE(LayerAnimated::pulseOpacity(t), 0.35 - 1e-9);
        EXPECT_LE(LayerAnimated::pulseOpacity(t), 1.0 + 1e-9);
    }
}

TEST(LayerAnimated, SweepCrossesTwoWidthsIn1400Ms)
{
    // The mask is 3 widths wide with its bright band in the middle: it starts
    // two widths to the left and ends flush with the view, so the band enters
    // and leaves outside the edges.
    EXPECT_EQ(LayerAnimated::sweepMaskLeft(0, 300), -600);
    EXPECT_EQ(LayerAnimated::sweepMaskLeft(700, 300), -300);
    EXPECT_NEAR(LayerAnimated::sweepMaskLeft(1399, 300), -0.43, 0.01);
    EXPECT_EQ(LayerAnimated::sweepMaskLeft(1400, 300), -600) << "and starts over";
    EXPECT_EQ(LayerAnimated::sweepMaskLeft(700, 100), -100) << "the distance follows the width";
}

TEST(DictationPanelWindow, OpensWithASpringFrom95PercentThatSettlesWithoutBouncingFar)
{
    using quilo::DictationPanelWindow;
    EXPECT_DOUBLE_EQ(DictationPanelWindow::openingScale(0), 0.95);
    EXPECT_NEAR(DictationPanelWindow::openingScale(DictationPanelWindow::kScaleInMs), 1.0, 0.0005);
    qreal previous = 0.95;
    for (qint64 t = 10; t <= 1000; t += 10) {
        const qreal scale = DictationPanelWindow::openingScale(t);
        EXPECT_GT(scale, 0.95);
        EXPECT_LT(scale, 1.005) << "a slight overshoot at most";
        if (t <= 250) {
            EXPECT_GT(scale, previous) << "grows steadily up to its peak";
        }
        previous = scale;
    }
}
