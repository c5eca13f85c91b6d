#include "core/FreeMemory.h"
#include "support/TestSupport.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace quilo;

namespace {
// The process's resident memory of its own (heap and the like), in kilobytes.
long residentAnonymousKb() { return long(test::procKilobytes(0, "status", "RssAnon")); }

// 64 MB in blocks of 16 KB, written to, of which three in four are freed
// again: runs of 48 KB the heap keeps for reuse. The last block stays, so the
// heap cannot simply shrink from its end.
class Fragments {
public:
    Fragments()
    {
        for (int i = 0; i < kBlocks; ++i) {
            auto* block = static_cast<char*>(std::malloc(kBlockSize));
            for (int at = 0; at < kBlockSize; at += 1024) block[at] = char(i);
            m_blocks.push_back(block);
        }
        for (int i = 0; i < kBlocks - 1; ++i)
            if (i % 4 != 0) {
                std::free(m_blocks[std::size_t(i)]);
                m_blocks[std::size_t(i)] = nullptr;
            }
    }
    ~Fragments()
    {
        for (char* block : m_blocks) std::free(block);
    }

private:
    static constexpr int kBlockSize = 16 * 1024;
    static constexpr int kBlocks = 64 * 64;
    std::vector<char*> m_blocks;
};
}  // namespace

#if defined(__GLIBC__)
// What bulk work freed stays with the process until it is handed back; then
// the system no longer counts it.
TEST(FreeMemory, FreedBlocksGoBackToTheSystem)
{
    {
        const Fragments fragments;
        const long held = residentAnonymousKb();
        releaseFreeMemory();
        EXPECT_LT(residentAnonymousKb(), held - 32 * 1024) << "held " << held << " kB";
    }
    {
        // Asked for twice in one burst, the release comes once it has settled.
        const Fragments fragments;
        const long held = residentAnonymousKb();
        releaseFreeMemorySoon();
        releaseFreeMemorySoon();
        EXPECT_GT(residentAnonymousKb(), held - 32 * 1024) << "not at once";
        EXPECT_TRUE(
            test::waitUntil([&] { return residentAnonymousKb() < held - 32 * 1024; }, std::chrono::seconds(10)));
    }
}

// A thread that read a year of dictations, the long one among them, left its
// garbage in an arena of its own: once freed, the pages go back at once,
// with no walk over the heap (which never shrinks the top of such an arena).
TEST(FreeMemory, WhatAThreadLeftAfterALongTextGoesBackWhenFreed)
{
    returnFreedMemoryPromptly();
    std::vector<char*> rows;
    std::thread reader([&rows] {
        constexpr std::size_t kLong = 5 * 1024 * 1024;
        auto* text = static_cast<char*>(std::malloc(kLong));
        std::memset(text, 'a', kLong);
        asm volatile("" : : "r"(text) : "memory");  // the block is really made
        std::free(text);
        rows.reserve(512);
        for (int i = 0; i < 512; ++i) {
            auto* row = static_cast<char*>(std::malloc(16 * 1024));
            std::memset(row, 'b', 16 * 1024);
            rows.push_back(row);
        }
    });
    reader.join();
    // Measured here: reading the figure on the reader would leave its own
    // buffers at the top of that arena.
    const long held = residentAnonymousKb();
    for (char* row : rows) std::free(row);
    EXPECT_LT(residentAnonymousKb(), held - 6 * 1024) << "held " << held << " kB";
}
#endif
