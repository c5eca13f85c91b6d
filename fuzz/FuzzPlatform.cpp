// The fuzz build's side of the platform factory. The readers under fuzzing
// reach no system service, but the files they live in name a few of the
// factory's objects; those stop the run, with a word why, if anything asks.

#include "platform/PlatformFactory.h"

#include <cstdio>
#include <cstdlib>

namespace quilo::platform::PlatformFactory {

namespace {
[[noreturn]] void notInTheFuzzBuild(const char* what)
{
    std::fprintf(stderr, "the fuzz build has no %s: a target must not reach the platform\n", what);
    std::abort();
}
}  // namespace

HttpClient& httpClient() { notInTheFuzzBuild("HTTP client"); }
Preferences& preferences() { notInTheFuzzBuild("preferences file"); }
UrlOpener& urlOpener() { notInTheFuzzBuild("URL opener"); }
AudioVolumeBackend& volumeBackend() { notInTheFuzzBuild("sound server"); }

}  // namespace quilo::platform::PlatformFactory
