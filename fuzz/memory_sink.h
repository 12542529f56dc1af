#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "buffers/safe_file.h"

// Gathers what a writer writes, for the targets to read back.
class MemorySink : public qv::ByteSink {
public:
    bool Write(const void* bytes, size_t count) override {
        auto* p = static_cast<const uint8_t*>(bytes);
        data.insert(data.end(), p, p + count);
        return true;
    }
    std::vector<uint8_t> data;
};
