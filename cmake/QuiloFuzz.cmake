# Settings of the fuzz build (QUILO_FUZZ=ON): every library is compiled with
# AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer's coverage
# counters; the fuzz programs link libFuzzer's main (fuzz/CMakeLists.txt).
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "QUILO_FUZZ needs clang with libFuzzer (scripts/fuzz configures it)")
endif()
set(QUILO_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(QUILO_BUILD_BENCH OFF CACHE BOOL "" FORCE)
# Optimised enough to fuzz quickly, with assertions, and with line tables only:
# reports name files and lines, and full debug information only slows the build.
set(CMAKE_CXX_FLAGS_RELEASE "-O1 -gline-tables-only" CACHE STRING "" FORCE)
set(CMAKE_C_FLAGS_RELEASE "-O1 -gline-tables-only" CACHE STRING "" FORCE)
# Any undefined behaviour stops the run, so the fuzzer keeps the input.
add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fsanitize=fuzzer-no-link
                    -fno-omit-frame-pointer
                    # Some pkg-config libraries bring -pthread; clang wants it alike for the shared
                    # precompiled header.
                    -pthread)
add_link_options(-fsanitize=address,undefined)
