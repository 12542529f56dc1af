// The ETXT reader on any bytes: the header, decryption under a fixed passphrase, and sealing
// the bytes then opening them again, which must give them back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "buffers/text_stream.h"
#include "crypto/etxt.h"
#include "memory_sink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const qv::EtxtHeader header = qv::ParseEtxtHeader(data, size);
    if (header.ok) {
        if (header.payloadOffset > size)
            std::abort();
        qv::TextStream text;
        (void)qv::DecryptEtxtPayload(data + header.payloadOffset, size - header.payloadOffset, "passphrase", "",
                                     text);
    }
    MemorySink sealed;
    if (qv::WriteEtxt(sealed, "passphrase", "", data, size) != qv::EtxtStatus::Ok)
        std::abort();
    const qv::EtxtHeader back = qv::ParseEtxtHeader(sealed.data.data(), sealed.data.size());
    if (!back.ok || !back.passphrase)
        std::abort();
    qv::TextStream opened;
    if (qv::DecryptEtxtPayload(sealed.data.data() + back.payloadOffset, sealed.data.size() - back.payloadOffset,
                               "passphrase", "", opened) != qv::EtxtStatus::Ok)
        std::abort();
    // The text comes back with the container's closing zero byte.
    if (size > 0 && (opened.Size() != size + 1 || std::memcmp(opened.Data(), data, size) != 0))
        std::abort();
    return 0;
}
