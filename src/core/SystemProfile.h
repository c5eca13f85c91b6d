#pragma once

#include <QString>
#include <cstdint>
#include <functional>

namespace quilo {

// Facts about the machine, read afresh on every call.
class SystemProfile {
public:
    static constexpr std::uint64_t kHighRAMThresholdBytes = 14'999'999'999ULL;  // strictly above: >= 15 GB

    static std::uint64_t physicalMemoryBytes();
    static bool isHighRAM();
    static double memoryInGB();

    // Pure forms, for callers that already hold a byte count.
    static bool isHighRAM(std::uint64_t bytes) { return bytes > kHighRAMThresholdBytes; }
    static double memoryInGB(std::uint64_t bytes) { return double(bytes) / 1'000'000'000.0; }

    // The operating system's speech analyzer and on-device language model do
    // not exist on Linux.
    static bool hasSpeechAnalyzer() { return false; }
    static bool hasOnDeviceModel() { return false; }

    // Language facts of the current locale.
    static bool isEnglishLocale();
    static QString currentLanguageDisplayName();

    // Tests replace the memory reading; pass an empty function to restore it.
    static void setMemoryProviderForTesting(std::function<std::uint64_t()> provider);
};

}  // namespace quilo
