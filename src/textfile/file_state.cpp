#include "textfile/file_state.h"

#include <cstring>

#include <openssl/crypto.h>

namespace qv {

void PassphraseBuffer::Wipe() {
    OPENSSL_cleanse(buf_, sizeof buf_);
    len_ = 0;
}

void PassphraseBuffer::Set(std::string_view value) {
    Wipe();
    size_t n = value.size() < kMax ? value.size() : kMax;
    if (const void* nul = n ? std::memchr(value.data(), 0, n) : nullptr)
        n = static_cast<size_t>(static_cast<const char*>(nul) - value.data());
    if (n) // an empty view may have no data at all
        std::memcpy(buf_, value.data(), n);
    len_ = n;
}

FileState::~FileState() {
    if (!CurrentKeyFile.empty())
        OPENSSL_cleanse(CurrentKeyFile.data(), CurrentKeyFile.size());
}

const char* LineFormatName(int lineFormat) {
    static const char* const kNames[] = {"LF", "CR", "CR/LF", "Crypted", "Binary"};
    return lineFormat >= 0 && lineFormat < 5 ? kNames[lineFormat] : "??";
}

const char* EncodingFormatName(int encodingFormat) {
    static const char* const kNames[] = {"ASCII", "UTF8", "UTF16BE", "UTF16LE", "ETXT", "UTF8N", "??", "age"};
    return encodingFormat >= 0 && encodingFormat < 8 ? kNames[encodingFormat] : "??";
}

std::string EncodingName(const FileState& state) {
    if (state.EncodingFormat == kEncLegacy && state.CodePage)
        return state.CodePage->Name();
    return EncodingFormatName(state.EncodingFormat);
}

} // namespace qv
