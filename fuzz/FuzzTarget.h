#pragma once

// A fuzz target is one function over an input of bytes, written once and built
// twice: as a libFuzzer program (the fuzz build, QUILO_LIBFUZZER) and into the
// unit tests, which replay the committed corpus and regression cases through it.
//
//     QUILO_FUZZ_TARGET(update_feed) { … data, size … return 0; }

#include <cstddef>
#include <cstdint>
#include <span>

namespace quilo::fuzz {

using Entry = int (*)(const std::uint8_t* data, std::size_t size);

// A property of the reader that must hold whatever the input: a broken one is
// a finding, like a crash (the fuzzer stops and keeps the input; a replaying
// test fails).
void violated(const char* condition, const char* file, int line);

// The replaying tests' table of targets (empty in the fuzz build).
struct Registered {
    const char* name;
    Entry entry;
};
std::span<const Registered> registeredTargets();
struct Registration {
    Registration(const char* name, Entry entry);
};

// Cuts an input into parts: a byte, a number, a piece up to a separator, the rest.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    bool empty() const { return m_position >= m_size; }
    std::uint8_t byte() { return empty() ? 0 : m_data[m_position++]; }
    std::uint32_t u32()
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t(byte()) << (8 * i);
        return v;
    }
    // The bytes up to the next `separator` (dropped) or the end.
    std::span<const std::uint8_t> until(std::uint8_t separator)
    {
        const std::size_t start = m_position;
        while (m_position < m_size && m_data[m_position] != separator) ++m_position;
        const std::span<const std::uint8_t> piece(m_data + start, m_position - start);
        if (m_position < m_size) ++m_position;
        return piece;
    }
    std::span<const std::uint8_t> rest()
    {
        const std::span<const std::uint8_t> piece(m_data + m_position, m_size - m_position);
        m_position = m_size;
        return piece;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_position = 0;
};

}  // namespace quilo::fuzz

#define QUILO_FUZZ_EXPECT(condition) ((condition) ? void(0) : ::quilo::fuzz::violated(#condition, __FILE__, __LINE__))

#ifdef QUILO_LIBFUZZER
#define QUILO_FUZZ_TARGET(name)                                                       \
    static int quiloFuzz_##name(const std::uint8_t* data, std::size_t size);          \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) \
    {                                                                                 \
        return quiloFuzz_##name(data, size);                                          \
    }                                                                                 \
    static int quiloFuzz_##name([[maybe_unused]] const std::uint8_t* data, [[maybe_unused]] std::size_t size)
#else
#define QUILO_FUZZ_TARGET(name)                                                                      \
    static int quiloFuzz_##name(const std::uint8_t* data, std::size_t size);                         \
    static const ::quilo::fuzz::Registration quiloFuzzRegistration_##name(#name, &quiloFuzz_##name); \
    static int quiloFuzz_##name([[maybe_unused]] const std::uint8_t* data, [[maybe_unused]] std::size_t size)
#endif
