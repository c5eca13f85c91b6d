/*
 * Picks the analyzer that callers share: the injected one while it is set, otherwise the platform
 * factory's. Passing null to setShared() brings the factory's back.
 */
#include "platform/speech/SpeechAnalyzer.h"

#include "platform/PlatformFactory.h"

#include <atomic>

namespace quilo::platform {

namespace {
std::atomic<SpeechAnalyzer*> gShared{nullptr};
}  // namespace

SpeechAnalyzer& SpeechAnalyzer::shared()
{
    if (SpeechAnalyzer* injected = gShared.load()) return *injected;
    return PlatformFactory::speechAnalyzer();
}

void SpeechAnalyzer::setShared(SpeechAnalyzer* analyzer) { gShared.store(analyzer); }

}  // namespace quilo::platform
