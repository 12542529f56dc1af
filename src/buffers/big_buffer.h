#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace qv {

// Runs work(from, to) over [0, n) in two halves at once, the second on a helper thread, when n
// is at least minimum and a thread can be had; otherwise work(0, n) here. Opening a large file
// is mostly waiting for memory the kernel has yet to provide, which two cores fill twice as
// fast.
template <class F> void InTwoHalves(size_t n, size_t minimum, F&& work) {
    const size_t half = n / 2;
    std::thread helper;
    if (n >= minimum) {
        try {
            helper = std::thread([&work, half, n] { work(half, n); });
        } catch (const std::system_error&) {
        }
    }
    if (!helper.joinable()) {
        work(size_t{0}, n);
        return;
    }
    work(size_t{0}, half);
    helper.join();
}

// Runs work(take) on two threads at once when n is at least minimum and a thread can be had,
// otherwise here alone. Each calls take(i) for the next index of [0, n) not yet taken, until it
// gives false: a core slowed by anything else then does less of the work instead of holding
// the other up, as a fixed half would.
template <class F> void OnTwoCores(size_t n, size_t minimum, F&& work) {
    std::atomic<size_t> next{0};
    auto take = [&next, n](size_t& i) {
        i = next.fetch_add(1, std::memory_order_relaxed);
        return i < n;
    };
    std::thread helper;
    if (n >= minimum) {
        try {
            helper = std::thread([&work, &take] { work(take); });
        } catch (const std::system_error&) {
        }
    }
    work(take);
    if (helper.joinable())
        helper.join();
}

// Memory for buffers that may hold a whole large file. Large blocks come straight from the
// kernel and are asked for in huge pages: first touching fresh memory in small pages costs
// about 3 ms per MiB, which for a 100 MiB file outweighs the work done on it.
void* AllocateBig(size_t size);
// The memory the machine has free for new work (MemAvailable), in bytes; UINT64_MAX when the
// system does not say. Tests may give a figure of their own (0: the system's again).
uint64_t FreeMemory();
void SetFreeMemoryForTest(uint64_t bytes);
// What the machine can give a new block, by the figures of /proc/meminfo (its text): the
// kernel's estimate of available memory, or where more, the free memory with the file cache
// and the slab it can give back; and free swap. UINT64_MAX when the figures say nothing. A
// block is refused only when this stays too small for a moment.
uint64_t ObtainableMemory(std::string_view meminfo);
// Tests give the meminfo text of their own (nullptr: the system's again).
void SetMemInfoForTest(std::function<std::string()> read);
// Keeps memory that holds secrets (a passphrase, a key, decrypted text) out of core files and,
// for blocks up to 16 MiB where the locked-memory limit allows, out of swap. Unkeep before the
// memory is freed.
void KeepSecret(void* block, size_t size);
void UnkeepSecret(void* block, size_t size);
// Frees what AllocateBig gave, of the same size.
void FreeBig(void* block, size_t size);
// Has the kernel provide a large stretch of fresh memory now, two threads at once, for a
// caller about to fill all of it: the first touch of fresh memory is where opening a large
// file spends most of its time.
void PrefaultToFill(void* block, size_t size);

// An allocator for containers that may grow as large as a file's line count: their memory too
// comes in huge pages.
template <class T> struct BigAllocator {
    using value_type = T;
    BigAllocator() = default;
    template <class U> BigAllocator(const BigAllocator<U>&) {}
    T* allocate(size_t n) {
        void* p = AllocateBig(n * sizeof(T));
        if (!p)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t n) { FreeBig(p, n * sizeof(T)); }
    // Growing leaves new elements of plain types uninitialised: every user writes them before it
    // reads them, and zeroing a list of a file's lines first would be one more pass over it.
    template <class U> void construct(U* p) noexcept(noexcept(::new (static_cast<void*>(p)) U)) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U> bool operator==(const BigAllocator<U>&) const { return true; }
};

// An owned block that can grow without a copy: a large block reserves address space beyond its
// capacity and grows into it in place. It frees its memory but does not wipe it: the owner
// knows how much it used.
//
// A block allowed on disk (a plain file's text, which is on disk already and never a secret)
// that would take more than the machine can spare is kept instead in an unnamed file of the
// file's own folder, mapped shared: the kernel then writes its pages out and reads them back
// as they are needed, so a text larger than the memory is held once, never promised more
// memory than there is. Its room on disk is set aside as it grows, so a full disk is a failed
// Grow, never a fault while the text is written.
class ByteBlock {
public:
    ByteBlock() = default;
    ~ByteBlock() { Free(); }
    ByteBlock(const ByteBlock&) = delete;
    ByteBlock& operator=(const ByteBlock&) = delete;
    ByteBlock(ByteBlock&& other) noexcept;
    ByteBlock& operator=(ByteBlock&& other) noexcept;

    // Grows to at least capacity, keeping the first keep bytes; a copy left behind is wiped.
    // False (and nothing changed) when memory runs out.
    bool Grow(size_t capacity, size_t keep);
    // Frees the memory. The permission to go on disk goes with it (and with the memory when the
    // block is moved): a block reused for other bytes is never on disk unless allowed again.
    void Free();

    // Allows the block on disk from its next Grow on, in an unnamed file of folder: the folder of
    // the file the bytes come from, so that they never leave its file system. Only for bytes
    // that are no secret.
    void AllowDisk(std::string folder) {
        allowDisk_ = !folder.empty();
        diskFolder_ = std::move(folder);
    }
    bool MayGoOnDisk() const { return allowDisk_; }
    const std::string& DiskFolder() const { return diskFolder_; }
    bool OnDisk() const { return fd_ >= 0; }
    // Keeps the block's memory out of swap where the locked-memory limit allows (KeepSecret),
    // also as it grows, until it is freed or told otherwise: a sealed document's text.
    void KeepSecret(bool on);
    bool Secret() const { return secret_; }
    // Wipes [from, from + n): in memory only. On disk the bytes are a plain file's text, and
    // overwriting a whole file's worth would write it all out again.
    void Wipe(size_t from, size_t n);
    // PrefaultToFill for [from, from + n), in memory only: on disk the kernel fills the pages
    // as they are written.
    void Prefault(size_t from, size_t n);

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t capacity() const { return capacity_; }

private:
    bool GrowOnDisk(size_t capacity);

    uint8_t* data_ = nullptr;
    size_t capacity_ = 0;
    size_t reserved_ = 0; // address space held for growth; 0 for a small block from malloc
    int fd_ = -1;         // the file behind a block on disk
    bool allowDisk_ = false;
    std::string diskFolder_; // where it may go on disk
    bool secret_ = false;
};

// The most a block allowed on disk may take in memory: three quarters of what the machine has
// free, leaving room for the rest of the work on it (the line list, a view).
uint64_t MemoryForBlocks();

using BigPositions = std::vector<uint64_t, BigAllocator<uint64_t>>;

} // namespace qv
