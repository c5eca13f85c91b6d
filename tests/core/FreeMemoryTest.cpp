#include "core/FreeMemory.h"
#include "support/TestSupport.h"

#include <QFile>
#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

using namespace quilo;

namespace {
// The process's resident memory of its own (heap and the like), in kilobytes.
long residentAnonymousKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("RssAnon:")) return line.mid(8).trimmed().split(' ').first().toLong();
    return -1;
}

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
#endif
