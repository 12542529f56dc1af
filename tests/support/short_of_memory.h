#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "buffers/big_buffer.h"

namespace qv::test {

// For a test's life the machine seems to have only free bytes of memory free, and the user's
// cache folder is cache (as $XDG_CACHE_HOME), which text kept on disk must never use; both are
// put back at its end.
class ShortOfMemory {
public:
    ShortOfMemory(const std::string& cache, uint64_t free) {
        if (const char* old = std::getenv("XDG_CACHE_HOME"))
            old_ = old, hadOld_ = true;
        ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        SetFreeMemoryForTest(free);
    }
    ~ShortOfMemory() {
        SetFreeMemoryForTest(0);
        if (hadOld_)
            ::setenv("XDG_CACHE_HOME", old_.c_str(), 1);
        else
            ::unsetenv("XDG_CACHE_HOME");
    }
    ShortOfMemory(const ShortOfMemory&) = delete;
    ShortOfMemory& operator=(const ShortOfMemory&) = delete;

private:
    std::string old_;
    bool hadOld_ = false;
};

} // namespace qv::test
