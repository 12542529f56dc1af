/*
 * Stores and wipes the passphrase and key file path a document holds, and turns line-break and
 * encoding numbers into display names.
 */
#include "textfile/file_state.h"

#include <cstring>

#include <openssl/crypto.h>

#include "crypto/age.h"
#include "crypto/openpgp.h"

namespace qv {

bool PassphraseBuffer::Set(std::string_view value) {
    size_t n = value.size();
    if (const void* nul = n ? std::memchr(value.data(), 0, n) : nullptr)
        n = static_cast<size_t>(static_cast<const char*>(nul) - value.data());
    // Emptied before anything can fail, so a failed allocation leaves no passphrase.
    len_ = 0;
    if (n == 0) {
        buf_.Release();
        return true;
    }
    if (n > buf_.size() && !buf_.Allocate(n)) // the old one is wiped either way
        return false;
    // The value may be a view of this very buffer, hence memmove.
    std::memmove(buf_.data(), value.data(), n);
    // A reused buffer still holds the old tail: 5 bytes over 12 leave 7 to wipe.
    if (n < buf_.size())
        OPENSSL_cleanse(buf_.data() + n, buf_.size() - n);
    len_ = n;
    return true;
}

// Defined here, where the types behind the unique_ptr members are complete.
FileState::FileState() = default;

FileState::~FileState() {
    if (!CurrentKeyFile.empty())
        OPENSSL_cleanse(CurrentKeyFile.data(), CurrentKeyFile.size());
}

const char* LineFormatName(int lineFormat) {
    static const char* const kNames[] = {"LF", "CR", "CR/LF", "Crypted", "Binary"};
    return lineFormat >= 0 && lineFormat < 5 ? kNames[lineFormat] : "??";
}

const char* EncodingFormatName(int encodingFormat) {
    // Indexed by EncodingValue; slot 6, kEncLegacy, has no fixed name, so EncodingName asks the
    // code page.
    static const char* const kNames[] = {"ASCII", "UTF8", "UTF16BE", "UTF16LE", "ETXT",
                                         "UTF8N", "??",   "age",     "OpenPGP"};
    return encodingFormat >= 0 && encodingFormat < 9 ? kNames[encodingFormat] : "??";
}

std::string EncodingName(const FileState& state) {
    if (state.EncodingFormat == kEncLegacy && state.CodePage)
        return state.CodePage->Name();
    return EncodingFormatName(state.EncodingFormat);
}

} // namespace qv
