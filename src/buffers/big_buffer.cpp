#include "buffers/big_buffer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "buffers/regular_file.h"

namespace qv {

namespace {

constexpr size_t kBigBlock = 4u << 20;
constexpr size_t kPage = 4096;
// Keys, passphrases and slices are locked (refused beyond RLIMIT_MEMLOCK: then only kept out of
// core files); a whole decrypted text is not: locking gigabytes would take them from everything
// else, and the kernel would first fill every page.
constexpr size_t kLockAtMost = 16u << 20;

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14; older kernels refuse it and the pages are touched
#endif

std::mutex memInfoLock;
std::function<std::string()> memInfoForTest; // guarded by memInfoLock

std::string ReadMemInfo() {
    {
        std::lock_guard<std::mutex> hold(memInfoLock);
        if (memInfoForTest)
            return memInfoForTest();
    }
    std::string text;
    if (FILE* f = std::fopen("/proc/meminfo", "re")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

// A figure of the meminfo text in bytes, summed over the names given; UINT64_MAX when there is
// none.
uint64_t MemInfo(std::string_view meminfo, std::initializer_list<const char*> names) {
    unsigned long long kib = 0, value = 0;
    char format[64];
    bool found = false;
    for (size_t at = 0; at < meminfo.size();) {
        size_t end = meminfo.find('\n', at);
        if (end == std::string_view::npos)
            end = meminfo.size();
        const std::string line(meminfo.substr(at, end - at));
        at = end + 1;
        for (const char* name : names) {
            std::snprintf(format, sizeof format, "%s: %%llu kB", name);
            if (std::sscanf(line.c_str(), format, &value) == 1) {
                kib += value;
                found = true;
            }
        }
    }
    return found ? static_cast<uint64_t>(kib) * 1024 : UINT64_MAX;
}

// Whether the machine can still give size more bytes (ObtainableMemory). A block is never
// promised more than that, so a huge file fails at once instead of filling the memory until the
// kernel ends a program. patient: before refusing, look again for a moment, since another
// program may hold memory only briefly (a build, a browser's tab), as the load waits anyway.
bool CanHave(size_t size, bool patient = true) {
    constexpr int kLooks = 6;
    constexpr auto kPause = std::chrono::milliseconds(200);
    for (int look = 0;; ++look) {
        if (size <= ObtainableMemory(ReadMemInfo()))
            return true;
        if (!patient || look + 1 == kLooks)
            return false;
        std::this_thread::sleep_for(kPause);
    }
}

std::atomic<uint64_t> freeMemoryForTest{0};

// The whole pages inside [block, block + size): the only ones advice can be given for without
// touching a neighbour's memory.
bool InnerPages(void* block, size_t size, uintptr_t& from, uintptr_t& to) {
    const auto start = reinterpret_cast<uintptr_t>(block);
    from = (start + kPage - 1) & ~uintptr_t{kPage - 1};
    to = (start + size) & ~uintptr_t{kPage - 1};
    return from < to;
}

} // namespace

uint64_t ObtainableMemory(std::string_view meminfo) {
    const uint64_t available = MemInfo(meminfo, {"MemAvailable"});
    if (available == UINT64_MAX)
        return UINT64_MAX;
    // The kernel's estimate keeps back part of the page cache; all of the file cache and the
    // reclaimable slab can be given back (shared memory is not file cache: it waits for swap).
    const uint64_t reclaimable = MemInfo(meminfo, {"MemFree", "Active(file)", "Inactive(file)", "SReclaimable"});
    const uint64_t swap = MemInfo(meminfo, {"SwapFree"});
    return std::max(available, reclaimable == UINT64_MAX ? 0 : reclaimable) + (swap == UINT64_MAX ? 0 : swap);
}

void SetMemInfoForTest(std::function<std::string()> read) {
    std::lock_guard<std::mutex> hold(memInfoLock);
    memInfoForTest = std::move(read);
}

uint64_t FreeMemory() {
    const uint64_t given = freeMemoryForTest.load();
    return given ? given : MemInfo(ReadMemInfo(), {"MemAvailable"});
}

void SetFreeMemoryForTest(uint64_t bytes) {
    freeMemoryForTest = bytes;
}

void KeepSecret(void* block, size_t size) {
    if (!block || size == 0)
        return;
    if (size <= kLockAtMost)
        ::mlock(block, size);
    uintptr_t from, to;
    if (InnerPages(block, size, from, to))
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTDUMP);
}

void UnkeepSecret(void* block, size_t size) {
    if (block && size && size <= kLockAtMost)
        ::munlock(block, size);
}

void* AllocateBig(size_t size) {
    if (size < kBigBlock)
        return std::malloc(size ? size : 1);
    if (!CanHave(size))
        return nullptr;
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    ::madvise(p, size, MADV_HUGEPAGE); // a hint: without huge pages it still works, only slower
    // Document text may be decrypted text: none of it goes into a core file. (Advice on small
    // blocks would split the heap's mapping at every one.)
    ::madvise(p, size, MADV_DONTDUMP);
    return p;
}

// The kernel zeroes fresh memory as it is first touched, and on a virtual machine whose host
// took the memory back that costs about 2 ms per MiB: for a large file, more than everything
// done with it afterwards.
void PrefaultToFill(void* memory, size_t size) {
    constexpr size_t kWorthIt = 32u << 20; // below, first touches cost too little to matter
    if (size < kWorthIt)
        return;
    // In pieces: the kernel holds the process's memory map for the whole of one call, and every
    // other thread that maps memory (the window's, drawing its first screen) waits for it.
    static constexpr size_t kPiece = 16u << 20;
    auto* block = static_cast<uint8_t*>(memory);
    InTwoHalves(size, kWorthIt, [block](size_t from, size_t to) {
        auto* start =
            reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(block + from) & ~uintptr_t{kPage - 1});
        const size_t n = static_cast<size_t>(block + to - start);
        for (size_t done = 0; done < n;) {
            const size_t piece = std::min(kPiece, n - done);
            if (::madvise(start + done, piece, MADV_POPULATE_WRITE) != 0) {
                volatile uint8_t* v = start + done;
                for (size_t i = 0; i < piece; i += kPage)
                    v[i] = v[i];
            }
            done += piece;
        }
    });
}

void FreeBig(void* block, size_t size) {
    if (!block)
        return;
    if (size < kBigBlock)
        std::free(block);
    else
        ::munmap(block, size);
}

ByteBlock::ByteBlock(ByteBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)),
      reserved_(std::exchange(other.reserved_, 0)), fd_(std::exchange(other.fd_, -1)),
      allowDisk_(std::exchange(other.allowDisk_, false)), diskFolder_(std::move(other.diskFolder_)),
      secret_(std::exchange(other.secret_, false)) {
    other.diskFolder_.clear();
}

ByteBlock& ByteBlock::operator=(ByteBlock&& other) noexcept {
    if (this != &other) {
        Free();
        data_ = std::exchange(other.data_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
        reserved_ = std::exchange(other.reserved_, 0);
        fd_ = std::exchange(other.fd_, -1);
        allowDisk_ = std::exchange(other.allowDisk_, false);
        diskFolder_ = std::move(other.diskFolder_);
        other.diskFolder_.clear();
        secret_ = std::exchange(other.secret_, false);
    }
    return *this;
}

void ByteBlock::KeepSecret(bool on) {
    if (on == secret_ || fd_ >= 0) // on disk: a plain file's text, never a secret
        return;
    secret_ = on;
    if (data_ && on)
        ::qv::KeepSecret(data_, capacity_);
    else if (data_)
        UnkeepSecret(data_, capacity_);
}

void ByteBlock::Free() {
    if (secret_ && data_)
        UnkeepSecret(data_, capacity_);
    secret_ = false;
    if (reserved_)
        ::munmap(data_, reserved_);
    else
        std::free(data_);
    if (fd_ >= 0)
        ::close(fd_); // unnamed: its room on disk goes with it
    data_ = nullptr;
    capacity_ = reserved_ = 0;
    fd_ = -1;
    allowDisk_ = false;
    diskFolder_.clear();
}

void ByteBlock::Wipe(size_t from, size_t n) {
    if (fd_ < 0 && data_ && n)
        OPENSSL_cleanse(data_ + from, n);
}

void ByteBlock::Prefault(size_t from, size_t n) {
    if (fd_ < 0 && data_)
        PrefaultToFill(data_ + from, n);
}

uint64_t MemoryForBlocks() {
    const uint64_t free = FreeMemory();
    return free == UINT64_MAX ? free : free / 4 * 3;
}

namespace {

constexpr size_t kHugePage = 2u << 20;

size_t RoundUp(size_t n, size_t to) {
    return (n + to - 1) / to * to;
}

// Address space for a block that may grow to twice its size, in huge pages, of which only the
// first size bytes are usable. Moving a block that holds huge pages (as mremap does) splits
// them and makes every later access slow, so a block grows where it is instead.
uint8_t* Reserve(size_t size, size_t& reserved) {
    reserved = RoundUp(size * 2, kHugePage);
    // Address space only: the memory is promised, and counted, as the block grows into it.
    void* p = ::mmap(nullptr, reserved + kHugePage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    // Keep a huge-page aligned stretch and give the ends back.
    auto* raw = static_cast<uint8_t*>(p);
    uint8_t* aligned = reinterpret_cast<uint8_t*>(RoundUp(reinterpret_cast<uintptr_t>(raw), kHugePage));
    if (aligned > raw)
        ::munmap(raw, static_cast<size_t>(aligned - raw));
    size_t tail = static_cast<size_t>(raw + reserved + kHugePage - (aligned + reserved));
    if (tail)
        ::munmap(aligned + reserved, tail);
    if (::mprotect(aligned, RoundUp(size, kPage), PROT_READ | PROT_WRITE) != 0) {
        ::munmap(aligned, reserved);
        return nullptr;
    }
    ::madvise(aligned, reserved, MADV_HUGEPAGE);
    return aligned;
}

// Whether fd's file system can give size more bytes to a block on disk and still leave a
// sixteenth of its free room, at most a gigabyte, for everything else: the text of a huge file
// must not take the room the user's other programs save into.
bool RoomOnDisk(int fd, uint64_t size) {
    const uint64_t free = FreeRoom(fd);
    return size <= free - std::min<uint64_t>(free / 16, uint64_t{1} << 30);
}

// An unnamed file for a block on disk, in folder (the file's own, so that its text never leaves
// the file system it lives on), with room for size bytes set aside; -1 when there is none to be
// had. A folder in memory (tmpfs) would only move the text from one kind of memory to another,
// and is refused.
int DiskForBlock(const std::string& folder, size_t size) {
    if (folder.empty())
        return -1;
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) { // a file system without unnamed files: a name, taken away at once
        std::string name = folder + "/.quillvane-text-XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0)
            ::unlink(name.c_str());
    }
    if (fd < 0)
        return -1;
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0 || fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC ||
        !RoomOnDisk(fd, size) || ::posix_fallocate(fd, 0, static_cast<off_t>(size)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Maps [offset, offset + size) of the file at where, inside address space already reserved.
bool MapDisk(int fd, uint8_t* where, size_t offset, size_t size) {
    if (size == 0)
        return true;
    void* p =
        ::mmap(where, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, static_cast<off_t>(offset));
    if (p == MAP_FAILED)
        return false;
    ::madvise(p, size, MADV_DONTDUMP);
    return true;
}

// Address space only, for a block on disk that may grow to twice its size.
uint8_t* ReserveAddresses(size_t size, size_t& reserved) {
    reserved = RoundUp(size * 2, kHugePage);
    void* p = ::mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

} // namespace

bool ByteBlock::GrowOnDisk(size_t capacity) {
    const size_t mapped = RoundUp(capacity_, kPage), wanted = RoundUp(capacity, kPage);
    if (!RoomOnDisk(fd_, wanted - mapped))
        return false;
    if (::posix_fallocate(fd_, 0, static_cast<off_t>(wanted)) != 0) {
        // Whatever part of the room it took goes back.
        if (::ftruncate(fd_, static_cast<off_t>(mapped)) != 0) {
            // the file keeps its size; the mapping holds only what it had
        }
        return false;
    }
    if (wanted <= reserved_) {
        if (!MapDisk(fd_, data_ + mapped, mapped, wanted - mapped))
            return false;
        capacity_ = capacity;
        return true;
    }
    // Beyond the addresses held: the whole file mapped again elsewhere, nothing copied.
    size_t reserved = 0;
    uint8_t* fresh = ReserveAddresses(capacity, reserved);
    if (!fresh)
        return false;
    if (!MapDisk(fd_, fresh, 0, wanted)) {
        ::munmap(fresh, reserved);
        return false;
    }
    ::munmap(data_, reserved_);
    data_ = fresh;
    reserved_ = reserved;
    capacity_ = capacity;
    return true;
}

bool ByteBlock::Grow(size_t capacity, size_t keep) {
    if (capacity <= capacity_)
        return true;
    if (fd_ >= 0)
        return GrowOnDisk(capacity);
    const bool onDisk = allowDisk_ && capacity >= kBigBlock &&
                        (capacity > MemoryForBlocks() || !CanHave(capacity - capacity_, false));
    if (onDisk) {
        ByteBlock fresh;
        size_t reserved = 0;
        fresh.data_ = ReserveAddresses(capacity, reserved);
        fresh.reserved_ = fresh.data_ ? reserved : 0;
        fresh.fd_ = fresh.data_ ? DiskForBlock(diskFolder_, RoundUp(capacity, kPage)) : -1;
        if (fresh.fd_ >= 0 && MapDisk(fresh.fd_, fresh.data_, 0, RoundUp(capacity, kPage))) {
            fresh.capacity_ = capacity;
            fresh.allowDisk_ = true;
            fresh.diskFolder_ = diskFolder_;
            if (data_ && keep)
                std::memcpy(fresh.data_, data_, keep);
            Wipe(0, keep);
            *this = std::move(fresh);
            return true;
        }
        // No disk to be had: memory, where the machine still has it.
    }
    if (capacity >= kBigBlock && !CanHave(capacity - capacity_))
        return false;
    if (reserved_ && capacity <= reserved_) {
        if (::mprotect(data_, RoundUp(capacity, kPage), PROT_READ | PROT_WRITE) != 0)
            return false;
        if (secret_)
            ::qv::KeepSecret(data_ + capacity_, capacity - capacity_);
        capacity_ = capacity;
        return true;
    }
    uint8_t* fresh = nullptr;
    size_t reserved = 0;
    if (capacity >= kBigBlock)
        fresh = Reserve(capacity, reserved);
    else
        fresh = static_cast<uint8_t*>(std::malloc(capacity));
    if (!fresh)
        return false;
    const bool secret = secret_;
    if (data_) {
        std::memcpy(fresh, data_, keep);
        OPENSSL_cleanse(data_, keep);
        Free();
    }
    data_ = fresh;
    capacity_ = capacity;
    reserved_ = reserved;
    if (secret)
        KeepSecret(true);
    return true;
}

} // namespace qv
