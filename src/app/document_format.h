#pragma once

#include <memory>
#include <string>

#include "buffers/secure_buffer.h"
#include "crypto/age.h"
#include "crypto/openpgp.h"
#include "textfile/file_state.h"

namespace qv {

// What a failed open must give back to the document still on screen: its formats and the key
// material that a later Save uses.
class DocumentFormat {
public:
    // Takes what the document on screen is sealed again under; Restore gives it back.
    explicit DocumentFormat(FileState& s)
        : lineFormat_(s.LineFormat), encodingFormat_(s.EncodingFormat), lineBreak_(s.LineBreak),
          payloadEncoding_(s.PayloadEncoding), codePage_(s.CodePage), keyFile_(s.CurrentKeyFile),
          stamp_(s.Stamp), ageSealed_(std::move(s.AgeSealed)), openPgpSealed_(std::move(s.OpenPgpSealed)),
          signatureNote_(s.SignatureNote) {
        passphrase_.Set(s.CurrentPassphrase.view());
    }
    ~DocumentFormat() { WipeString(keyFile_); }
    void Restore(FileState& s) {
        s.LineFormat = lineFormat_;
        s.EncodingFormat = encodingFormat_;
        s.LineBreak = lineBreak_;
        s.PayloadEncoding = payloadEncoding_;
        s.CodePage = codePage_;
        s.CurrentPassphrase.Set(passphrase_.view());
        s.CurrentKeyFile = keyFile_;
        s.Stamp = stamp_;
        s.AgeSealed = std::move(ageSealed_);
        s.OpenPgpSealed = std::move(openPgpSealed_);
        s.SignatureNote = signatureNote_;
    }

private:
    int lineFormat_;
    int encodingFormat_;
    int lineBreak_;
    int payloadEncoding_;
    const LegacyCodePage* codePage_;
    PassphraseBuffer passphrase_;
    std::string keyFile_;
    FileState::DiskStamp stamp_;
    std::unique_ptr<age::SealedFor> ageSealed_;
    std::unique_ptr<openpgp::SealedFor> openPgpSealed_;
    std::string signatureNote_;
};

} // namespace qv
