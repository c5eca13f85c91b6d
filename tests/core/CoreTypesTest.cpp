/*
 * Checks how SystemProfile judges and reports memory size, what it answers about system engines,
 * and how EngineError values compare. The memory test swaps in its own provider, which stays in
 * place between calls, so it has to be reset before real memory is read.
 */
#include "core/EngineError.h"
#include "core/SystemProfile.h"

#include <gtest/gtest.h>

using quilo::EngineError;
using quilo::SystemProfile;

TEST(SystemProfile, HighMemoryBoundary)
{
    struct Case {
        std::uint64_t bytes;
        bool high;
        double gb;
    };
    // The limit is inclusive and in decimal units: 14,999,999,999 bytes is below it,
    // 15,000,000,000 is high. The last two rows cover the ends of the 64-bit range.
    const Case cases[] = {
        {14'999'999'999ULL, false, 14.999999999},
        {15'000'000'000ULL, true, 15.0},
        {17'179'869'184ULL, true, 17.179869184},  // 16 GiB counts in decimal gigabytes
        {0, false, 0.0},
        {UINT64_MAX, true, double(UINT64_MAX) / 1e9},
    };
    for (const Case& c : cases) {
        // The provider refers to the loop variable, so it must not stay installed after the loop.
        SystemProfile::setMemoryProviderForTesting([&] { return c.bytes; });
        EXPECT_EQ(SystemProfile::isHighRAM(), c.high) << c.bytes;
        EXPECT_DOUBLE_EQ(SystemProfile::memoryInGB(), c.gb) << c.bytes;
    }
    SystemProfile::setMemoryProviderForTesting({});
    EXPECT_GT(SystemProfile::physicalMemoryBytes(), 0u);
}

TEST(SystemProfile, NoOperatingSystemEnginesOnLinux)
{
    EXPECT_FALSE(SystemProfile::hasSpeechAnalyzer());
    EXPECT_FALSE(SystemProfile::hasOnDeviceModel());
}

TEST(EngineError, EqualityComparesCaseAndEveryPayload)
{
    EXPECT_EQ(EngineError::emptyResult(), EngineError::emptyResult());
    EXPECT_EQ(EngineError::engineUnavailable(QStringLiteral("Apple Speech"), QStringLiteral("x")),
              EngineError::engineUnavailable(QStringLiteral("Apple Speech"), QStringLiteral("x")));
    // Only the second payload differs here, which is enough to make the errors unequal.
    EXPECT_NE(EngineError::engineUnavailable(QStringLiteral("Apple Speech"), QStringLiteral("x")),
              EngineError::engineUnavailable(QStringLiteral("Apple Speech"), QStringLiteral("y")));
    // The same text in two different cases: a matching payload does not make them equal.
    EXPECT_NE(EngineError::transcriptionFailed(QStringLiteral("r")),
              EngineError::engineUnavailable(QStringLiteral("r"), QStringLiteral("r")));
    EXPECT_NE(EngineError::transcriptionFailed(QStringLiteral("")), EngineError::emptyResult());
    EXPECT_EQ(EngineError::modelNotDownloaded(QStringLiteral("ggml-small")).variant(), QStringLiteral("ggml-small"));
    EXPECT_EQ(EngineError::engineUnavailable(QStringLiteral("e"), QStringLiteral("why")).reason(),
              QStringLiteral("why"));
}
