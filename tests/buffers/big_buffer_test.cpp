#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <sys/statvfs.h>
#include <sys/vfs.h>

#include "buffers/big_buffer.h"
#include "buffers/text_stream.h"
#include "support/memory_scan.h"
#include "support/short_of_memory.h"
#include "test_util.h"

namespace qv {
namespace {

using test::ShortOfMemory;
using test::TempDir;

constexpr size_t kMiB = 1u << 20;

void Fill(ByteBlock& b, size_t from, size_t n, uint32_t seed) {
    const test::Bytes p = test::Pattern(n, seed);
    std::memcpy(b.data() + from, p.data(), n);
}

bool Holds(const ByteBlock& b, size_t from, size_t n, uint32_t seed) {
    const test::Bytes p = test::Pattern(n, seed);
    return std::memcmp(b.data() + from, p.data(), n) == 0;
}

// A block of a file's text that would take more than the memory can spare goes on disk, keeps
// its bytes as it grows (within its addresses and beyond them), and leaves no file behind.
TEST(ByteBlock, TooLargeForTheMemoryGoesOnDiskAndGrowsThere) {
    TempDir dir;
    ShortOfMemory shortOf(dir.path(), 8 * kMiB);
    ByteBlock b;
    b.AllowDisk(dir.path());
    ASSERT_TRUE(b.Grow(24 * kMiB, 0));
    ASSERT_TRUE(b.OnDisk());
    Fill(b, 0, 24 * kMiB, 1);
    ASSERT_TRUE(b.Grow(40 * kMiB, 24 * kMiB));
    Fill(b, 24 * kMiB, 16 * kMiB, 2);
    ASSERT_TRUE(b.Grow(150 * kMiB, 40 * kMiB)); // past twice the first size: mapped anew
    EXPECT_TRUE(b.OnDisk());
    EXPECT_EQ(b.capacity(), 150 * kMiB);
    EXPECT_TRUE(Holds(b, 0, 24 * kMiB, 1));
    EXPECT_TRUE(Holds(b, 24 * kMiB, 16 * kMiB, 2));
    b.data()[150 * kMiB - 1] = 7; // the last byte is there to write
    EXPECT_EQ(dir.Names(), std::vector<std::string>{}) << "the file has no name";

    ByteBlock moved = std::move(b);
    EXPECT_TRUE(moved.OnDisk());
    EXPECT_FALSE(b.OnDisk());
    EXPECT_TRUE(Holds(moved, 0, 24 * kMiB, 1));
}

// Blocks that may hold secrets never go on disk, and small ones stay in memory either way.
TEST(ByteBlock, OnlyALargeBlockAllowedOnDiskGoesThere) {
    TempDir dir;
    ShortOfMemory shortOf(dir.path(), 8 * kMiB);
    ByteBlock secret, small;
    ASSERT_TRUE(secret.Grow(24 * kMiB, 0)); // the machine's own memory has room for it
    EXPECT_FALSE(secret.OnDisk());
    small.AllowDisk(dir.path());
    ASSERT_TRUE(small.Grow(1 * kMiB, 0));
    EXPECT_FALSE(small.OnDisk());
}

// A block in memory that has to grow past what the memory can spare moves onto disk whole.
TEST(ByteBlock, GrowingPastTheMemoryMovesOntoDisk) {
    TempDir dir;
    ShortOfMemory shortOf(dir.path(), 0);
    ByteBlock b;
    b.AllowDisk(dir.path());
    ASSERT_TRUE(b.Grow(6 * kMiB, 0));
    ASSERT_FALSE(b.OnDisk());
    Fill(b, 0, 6 * kMiB, 3);
    SetFreeMemoryForTest(8 * kMiB);
    ASSERT_TRUE(b.Grow(12 * kMiB, 6 * kMiB));
    EXPECT_TRUE(b.OnDisk());
    EXPECT_TRUE(Holds(b, 0, 6 * kMiB, 3));
}

// What a new block can have counts the file cache the kernel can give back and free swap, not
// only its cautious estimate; shared memory in the cache is not given back.
TEST(ObtainableMemory, CountsTheCacheTheKernelCanGiveBack) {
    const struct {
        const char* name;
        const char* meminfo;
        uint64_t kib;
    } cases[] = {
        {"the estimate where it is more", "MemFree: 100 kB\nMemAvailable: 900 kB\nActive(file): 50 kB\n", 900},
        {"the whole file cache",
         "MemFree: 100 kB\nMemAvailable: 300 kB\nActive(file): 400 kB\nInactive(file): 200 kB\n"
         "SReclaimable: 50 kB\nShmem: 5000 kB\n",
         750},
        {"free swap on top", "MemAvailable: 300 kB\nSwapFree: 1000 kB\n", 1300},
        {"a kernel without the estimate", "MemFree: 100 kB\n", UINT64_MAX / 1024},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ObtainableMemory(c.meminfo) / 1024, c.kib) << c.name;
}

// Memory another program holds only for a moment does not refuse a block: a dip is looked at
// again; memory that stays short refuses it.
TEST(ObtainableMemory, ABriefDipRefusesNoBlock) {
    constexpr size_t kSize = 64u << 20;
    int looks = 0;
    SetMemInfoForTest([&looks] {
        return ++looks < 3 ? std::string("MemAvailable: 1024 kB\n") : std::string("MemAvailable: 8388608 kB\n");
    });
    void* block = AllocateBig(kSize);
    EXPECT_NE(block, nullptr) << "refused after " << looks << " looks";
    EXPECT_GE(looks, 3);
    if (block)
        FreeBig(block, kSize);
    looks = 0;
    SetMemInfoForTest([&looks] {
        ++looks;
        return std::string("MemAvailable: 1024 kB\n");
    });
    EXPECT_EQ(AllocateBig(kSize), nullptr);
    EXPECT_GT(looks, 1) << "looked again before refusing";
    SetMemInfoForTest(nullptr);
}

// A block that moves as it grows leaves no copy of its bytes behind: from a small block to a
// large one, from a large one past the addresses it held, and from memory onto disk. One row a
// move; the bytes are found once, where the block now is.
TEST(ByteBlock, ACopyLeftBehindByAGrowIsWiped) {
    if (!test::kMemoryScanSees)
        GTEST_SKIP() << "the memory scan needs the plain allocator";
    const std::string reversed = "!devom kcolb a fo setyb eht ,gninniw ylnO";
    const struct {
        const char* name;
        size_t from, to;
        bool disk;
    } rows[] = {{"small to large", 4096, 8 * kMiB, false},
                {"large, past its addresses", 8 * kMiB, 64 * kMiB, false},
                {"onto disk", 6 * kMiB, 12 * kMiB, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TempDir dir;
        ShortOfMemory shortOf(dir.path(), 0);
        ByteBlock b;
        if (r.disk)
            b.AllowDisk(dir.path());
        ASSERT_TRUE(b.Grow(r.from, 0));
        for (size_t i = 0; i < reversed.size(); ++i)
            b.data()[100 + i] = static_cast<uint8_t>(reversed[reversed.size() - 1 - i]);
        ASSERT_EQ(test::CountInMemory(reversed), 1u);
        const uint8_t* before = b.data();
        if (r.disk)
            SetFreeMemoryForTest(8 * kMiB);
        ASSERT_TRUE(b.Grow(r.to, r.from));
        EXPECT_NE(b.data(), before) << "the block moved";
        EXPECT_EQ(b.OnDisk(), r.disk);
        EXPECT_EQ(test::CountInMemory(reversed), 1u) << "a copy was left behind";
        b.Wipe(0, r.from);
    }
}

// The permission to go on disk belongs to the bytes it was given for: a block freed, or left
// behind by a move, and a stream cleared of a file's text, go back to memory only, since what is
// put in them next may be a secret.
TEST(ByteBlock, ThePermissionGoesWithTheBytes) {
    TempDir dir;
    ShortOfMemory shortOf(dir.path(), 8 * kMiB);
    ByteBlock a;
    a.AllowDisk(dir.path());
    ASSERT_TRUE(a.Grow(1 * kMiB, 0));
    ByteBlock b = std::move(a);
    EXPECT_TRUE(b.MayGoOnDisk());
    EXPECT_FALSE(a.MayGoOnDisk());
    ASSERT_TRUE(a.Grow(24 * kMiB, 0));
    EXPECT_FALSE(a.OnDisk());
    b.Free();
    ASSERT_TRUE(b.Grow(24 * kMiB, 0));
    EXPECT_FALSE(b.OnDisk());

    TextStream stream;
    ByteBlock file;
    file.AllowDisk(dir.path());
    ASSERT_TRUE(file.Grow(1 * kMiB, 0));
    stream.Adopt(std::move(file), 100);
    stream.Clear();
    ASSERT_NE(stream.Prepare(24 * kMiB), nullptr);
    size_t size = 0;
    EXPECT_FALSE(stream.TakeBlock(size).OnDisk());
}

// A block on disk takes no more than the disk can spare, and a refusal is known before any room
// is taken: asked for more than is free, posix_fallocate would fill the disk before it failed,
// and every other program writing meanwhile would fail with it. A watch on the free room
// throughout sees it never fall.
TEST(ByteBlock, OnDiskNeverTakesTheRoomOtherProgramsNeed) {
    TempDir dir;
    ShortOfMemory shortOf(dir.path(), 8 * kMiB);
    struct statvfs fs;
    auto freeRoom = [&] {
        return ::statvfs(dir.path().c_str(), &fs) == 0 ? uint64_t(fs.f_bavail) * fs.f_frsize : 0;
    };
    const uint64_t before = freeRoom();
    if (before > (uint64_t{1} << 44) || before < (uint64_t{2} << 30))
        GTEST_SKIP() << "a file system too large to ask for more than it has, or too full";
    // Refused on disk, a block stays in memory when the machine has it.
    std::ifstream meminfo("/proc/meminfo");
    uint64_t memory = 0;
    for (std::string name; meminfo >> name;) {
        uint64_t kib = 0;
        meminfo >> kib;
        if (name == "MemAvailable:" || name == "SwapFree:")
            memory += kib << 10;
        meminfo.ignore(64, '\n');
    }
    if (memory >= before)
        GTEST_SKIP() << "more memory than free room on disk";
    std::atomic<bool> done{false};
    std::atomic<uint64_t> least{before};
    std::thread watch([&] {
        struct statvfs w;
        while (!done) {
            if (::statvfs(dir.path().c_str(), &w) == 0)
                least = std::min<uint64_t>(least, uint64_t(w.f_bavail) * w.f_frsize);
        }
    });
    for (uint64_t size : {before + (uint64_t{1} << 30), before - 64 * kMiB}) {
        ByteBlock b;
        b.AllowDisk(dir.path());
        EXPECT_FALSE(b.Grow(static_cast<size_t>(size), 0)) << size;
    }
    done = true;
    watch.join();
    EXPECT_GT(least.load(), before / 2);
}

// A file in memory is never held on disk: the block stays in memory, where the machine has it.
TEST(ByteBlock, NeverOnAFileSystemInMemory) {
    struct statfs fs;
    if (::statfs("/dev/shm", &fs) != 0 || fs.f_type != 0x01021994)
        GTEST_SKIP() << "no tmpfs at /dev/shm";
    const std::string cache = "/dev/shm/qvtest-" + std::to_string(::getpid());
    std::filesystem::create_directories(cache);
    {
        ShortOfMemory shortOf(cache, 0);
        ByteBlock b;
        b.AllowDisk(cache); // the folder of a file in memory
        ASSERT_TRUE(b.Grow(6 * kMiB, 0));
        Fill(b, 0, 6 * kMiB, 4);
        SetFreeMemoryForTest(8 * kMiB);
        ASSERT_TRUE(b.Grow(24 * kMiB, 6 * kMiB));
        EXPECT_FALSE(b.OnDisk());
        EXPECT_TRUE(Holds(b, 0, 6 * kMiB, 4));
    }
    std::filesystem::remove_all(cache);
}

} // namespace
} // namespace qv
