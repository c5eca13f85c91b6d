// The fuzz build's side of FuzzTarget.h; libFuzzer brings main().

#include "core/Log.h"
#include "fuzz/FuzzTarget.h"

#include <cstdio>
#include <cstdlib>

namespace quilo::fuzz {

void violated(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "fuzz target property broken at %s:%d: %s\n", file, line, condition);
    std::abort();
}

std::span<const Registered> registeredTargets() { return {}; }
Registration::Registration(const char*, Entry) {}

}  // namespace quilo::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Refused inputs are logged as errors: millions of lines would only slow the run.
    quilo::setStderrLogging(false);
    return 0;
}
