#include "platform/speech/SpeechAnalyzer.h"

#include "platform/speech/UnavailableSpeechAnalyzer.h"

#include <atomic>

namespace quilo::platform {

namespace {
std::atomic<SpeechAnalyzer*> gShared{nullptr};
}  // namespace

SpeechAnalyzer& SpeechAnalyzer::shared()
{
    if (SpeechAnalyzer* injected = gShared.load()) return *injected;
    static UnavailableSpeechAnalyzer linuxBackend;
    return linuxBackend;
}

void SpeechAnalyzer::setShared(SpeechAnalyzer* analyzer) { gShared.store(analyzer); }

}  // namespace quilo::platform
