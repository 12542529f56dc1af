#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "buffers/safe_file.h"
#include "buffers/secure_buffer.h"
#include "buffers/split_text.h"
#include "textfile/legacy_codepage.h"

namespace qv {

// The editor's text as a file holds it, a piece at a time rather than in one more copy of the
// whole text: the encoding's mark first; each CR LF as the break of its kind (the text's kinds,
// or lineBreak); each unit as what it stands for; the characters in the file's encoding (UTF-8,
// UTF-16 in its byte order, or page). The text may lie in two stretches and need not be well
// formed: every slice is bounded whatever its bytes. Slices are kept in memory that stays out
// of core files and is wiped, for the text may be a secret.
class TextEncoder {
public:
    // encoding: an EncodingFormat of a plain file (kEncUtf8 writes a mark, kEncUtf16BE and
    // kEncUtf16LE write UTF-16 with a mark, anything else UTF-8 without one); page, when given,
    // writes the characters in that code page instead of UTF-8.
    // A text fetched in slices is read once, front to back, and released as it goes.
    TextEncoder(const TextInput& text, int encoding, const LegacyCodePage* page, int lineBreak);
    ~TextEncoder();
    TextEncoder(const TextEncoder&) = delete;
    TextEncoder& operator=(const TextEncoder&) = delete;

    // False when memory for the slices could not be had.
    bool Ready() const { return ready_; }
    // The file's bytes are the text's own after the mark: the pieces are the text in place.
    bool AsIs() const { return asIs_; }
    // At least the file's size, for a writer that reserves room ahead.
    uint64_t SizeBound() const;
    // The next piece, valid until the next call (it may be empty); null at the end, or where
    // a slice could not be fetched (Failed).
    const uint8_t* Next(size_t& n);
    bool Failed() const { return failed_; }
    // The characters so far that the code page could not store, left out of the pieces.
    size_t Lost() const { return lost_; }

private:
    // The slice [from, to) with its breaks and units as the file has them, in lines_.
    size_t Convert(const uint8_t* in, size_t n);

    SplitText text_;
    TextSlices* slices_;
    size_t length_;
    const BreakKinds* kinds_; // null, or where breaks have kinds of their own
    const LegacyCodePage* page_;
    int encoding_;
    int lineBreak_;
    bool utf16_;
    bool asIs_ = false;
    bool ready_ = false;
    bool failed_ = false;
    int stage_ = 0;     // 0 the mark, 1 the text, 2 done
    size_t done_ = 0;   // of the text
    size_t breaks_ = 0; // CR LF pairs passed so far
    size_t lost_ = 0;
    SecureBuffer joined_, lines_, out_;
    SecureBuffer encoded_;                 // a slice in a single-byte page
    const uint8_t* secondPiece_ = nullptr; // its second half, the next piece
    size_t secondLength_ = 0;
    std::string multiByte_; // a slice in a multi-byte page
    std::string second_;    // the second half of that slice, encoded beside the first
};

// The editor's text as a sealer reads it: as the file holds it (see TextEncoder), a piece at
// a time. No copy of the text is made.
class EncodedSource final : public ByteSource {
public:
    explicit EncodedSource(TextEncoder& encoder) : encoder_(encoder) {}
    long Read(uint8_t* into, size_t n) override;

private:
    TextEncoder& encoder_;
    const uint8_t* piece_ = nullptr;
    size_t left_ = 0;
};

} // namespace qv
