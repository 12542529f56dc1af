#pragma once

// Looks through every readable mapping of this process for a byte string, as someone reading
// its memory would: a secret left in freed memory shows here. The needle is put together only
// for the search, in a mapping of its own that is left out, as is the scan's own buffer.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <openssl/crypto.h>

namespace qv::test {

// Under AddressSanitizer the heap lies in one reserved range of terabytes beside the shadow
// memory, which the scan leaves out: the scan sees too little there to mean anything.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kMemoryScanSees = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kMemoryScanSees = false;
#else
inline constexpr bool kMemoryScanSees = true;
#endif
#else
inline constexpr bool kMemoryScanSees = true;
#endif

// How many times the bytes of reversed, read backwards, lie in this process's readable memory.
inline size_t CountInMemory(std::string_view reversed) {
    const size_t n = reversed.size();
    constexpr size_t kChunk = size_t{1} << 20;
    const size_t area = kChunk + 4096;
    auto* scratch = static_cast<uint8_t*>(
        ::mmap(nullptr, area, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (scratch == MAP_FAILED)
        return static_cast<size_t>(-1);
    uint8_t* needle = scratch + kChunk;
    uint8_t* buf = scratch;
    for (size_t i = 0; i < n; ++i)
        needle[i] = static_cast<uint8_t>(reversed[n - 1 - i]);
    const uintptr_t skipFrom = reinterpret_cast<uintptr_t>(scratch), skipTo = skipFrom + area;
    size_t found = 0;
    FILE* maps = std::fopen("/proc/self/maps", "re");
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    char line[512];
    while (maps && mem >= 0 && std::fgets(line, sizeof line, maps)) {
        unsigned long from = 0, to = 0;
        char perms[5] = {};
        if (std::sscanf(line, "%lx-%lx %4s", &from, &to, perms) != 3 || perms[0] != 'r')
            continue;
        // A sanitizer's shadow memory is terabytes of reserved address space that holds no data.
        if (std::strstr(line, "[vvar]") || std::strstr(line, "[vsyscall]") ||
            (from < skipTo && to > skipFrom) || to - from > (1ul << 34))
            continue;
        // Chunks that overlap by the needle's length, so no hit is cut in two.
        for (unsigned long at = from; at < to;) {
            const size_t want = std::min<size_t>(kChunk, to - at);
            const ssize_t got = ::pread(mem, buf, want, static_cast<off_t>(at));
            if (got <= 0)
                break;
            for (const uint8_t* p = buf; (p = static_cast<const uint8_t*>(
                                              ::memmem(p, static_cast<size_t>(got) - (p - buf), needle, n)));
                 ++p)
                ++found;
            if (static_cast<size_t>(got) < want || at + want >= to)
                break;
            at += want - (n - 1);
        }
    }
    if (maps)
        std::fclose(maps);
    if (mem >= 0)
        ::close(mem);
    OPENSSL_cleanse(scratch, area);
    ::munmap(scratch, area);
    return found;
}

} // namespace qv::test
