#include "textfile/text_encoder.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include <openssl/crypto.h>

#include "buffers/byte_scan.h"
#include "textfile/charset.h"
#include "textfile/file_state.h"
#include "textfile/kept_bytes.h"

namespace qv {

namespace {

constexpr size_t kSlice = 1u << 20;
constexpr size_t kSliceReach = 4; // how far SplitText::SliceEnd may go past it

const uint8_t kUtf8Mark[3] = {0xEF, 0xBB, 0xBF}, kBigEndianMark[2] = {0xFE, 0xFF},
              kLittleEndianMark[2] = {0xFF, 0xFE};

bool HasByte(const SplitText& t, uint8_t b) {
    return (t.firstLength && std::memchr(t.first, b, t.firstLength)) ||
           (t.secondLength && std::memchr(t.second, b, t.secondLength));
}

} // namespace

TextEncoder::TextEncoder(const TextInput& text, int encoding, const LegacyCodePage* page, int lineBreak)
    : text_(text.inPlace), slices_(text.slices), length_(text.Length()),
      kinds_(slices_                                      ? slices_->Kinds()
             : text_.kinds && text_.kinds->OwnKinds() > 0 ? text_.kinds
                                                          : nullptr),
      page_(page), encoding_(encoding), lineBreak_(lineBreak),
      utf16_(encoding == kEncUtf16BE || encoding == kEncUtf16LE) {
    if (encoding_ == kEncUtf8 && page_)
        encoding_ = kEncLegacy; // a legacy text has no mark
    // Only a byte F4 begins a byte unit. A text in slices is never looked at whole.
    asIs_ = !slices_ && !utf16_ && !page_ && lineBreak_ == kBreakCRLF && !kinds_ && !HasByte(text_, 0xF4);
    if (asIs_) {
        ready_ = true;
        return;
    }
    const size_t slice = std::min(length_, kSlice + kSliceReach) + 1;
    ready_ = joined_.Allocate(slice) && lines_.Allocate(slice) && (!utf16_ || out_.Allocate(2 * slice));
    if (ready_ && page_ && page_->SingleByte()) {
        ready_ = encoded_.Allocate(slice); // a character never takes more bytes there than in UTF-8
    } else if (ready_ && page_) {
        try {
            multiByte_.reserve(slice + 16);
            second_.reserve(slice + 16);
        } catch (const std::bad_alloc&) {
            ready_ = false;
        }
    }
}

TextEncoder::~TextEncoder() {
    WipeString(multiByte_);
    WipeString(second_);
}

uint64_t TextEncoder::SizeBound() const {
    const uint64_t mark = encoding_ == kEncUtf8 ? 3 : utf16_ ? 2 : 0;
    return mark + (utf16_ ? 2 : 1) * static_cast<uint64_t>(length_);
}

size_t TextEncoder::Convert(const uint8_t* in, size_t n) {
    // Only a CR, which begins a break, and an F4, which may begin a byte unit, change; the
    // runs between them are copied whole.
    uint8_t* const out = lines_.data();
    uint8_t* w = out;
    size_t from = 0;
    const bool bytes = !utf16_ && !page_; // the other encoders write a unit's byte themselves
    ForEachOf(in, n, '\r', bytes ? 0xF4 : '\r', [&](size_t at) {
        if (at < from)
            return; // inside a unit already written
        std::memcpy(w, in + from, at - from);
        w += at - from;
        if (in[at] == 0xF4) {
            uint8_t b;
            if (ByteUnitAt(in + at, n - at, b)) {
                *w++ = b;
                from = at + 4;
            } else {
                *w++ = in[at];
                from = at + 1;
            }
            return;
        }
        if (at + 1 < n && in[at + 1] == '\n') {
            int kind = kinds_ ? kinds_->KindOf(breaks_) : -1;
            if (kind < 0)
                kind = lineBreak_;
            ++breaks_;
            if (kind == kBreakCRLF) {
                *w++ = '\r';
                *w++ = '\n';
            } else {
                *w++ = kind == kBreakLF ? '\n' : '\r';
            }
            from = at + 2;
        } else {
            *w++ = '\r'; // a lone CR of a text not from the editor stands as it is
            from = at + 1;
        }
    });
    if (from < n) {
        std::memcpy(w, in + from, n - from);
        w += n - from;
    }
    return static_cast<size_t>(w - out);
}

const uint8_t* TextEncoder::Next(size_t& n) {
    n = 0;
    if (stage_ == 0) {
        stage_ = 1;
        if (encoding_ == kEncUtf8) {
            n = 3;
            return kUtf8Mark;
        }
        if (utf16_) {
            n = 2;
            return encoding_ == kEncUtf16BE ? kBigEndianMark : kLittleEndianMark;
        }
    }
    if (secondPiece_) {
        n = secondLength_;
        return std::exchange(secondPiece_, nullptr);
    }
    const size_t size = length_;
    if (!ready_ || stage_ == 2 || done_ >= size) {
        stage_ = 2;
        return nullptr;
    }
    if (asIs_) {
        // The two stretches as they lie.
        if (done_ < text_.firstLength && text_.firstLength) {
            n = text_.firstLength;
            done_ = text_.firstLength;
            return text_.first;
        }
        n = text_.secondLength;
        done_ = size;
        return n ? text_.second : nullptr;
    }
    size_t end;
    const uint8_t* in;
    if (slices_) {
        // As far as a slice may reach, then cut where the text itself would cut it.
        const size_t reach = std::min(size - done_, kSlice + kSliceReach);
        if (!slices_->Fetch(done_, done_ + reach, joined_.data())) {
            failed_ = true;
            stage_ = 2;
            return nullptr;
        }
        in = joined_.data();
        end = done_ + SplitText::Of(in, reach).SliceEnd(0, kSlice);
        slices_->Release(end); // copied here: the owner need keep none of it
    } else {
        end = text_.SliceEnd(done_, kSlice);
        in = text_.Slice(done_, end, joined_.data());
    }
    // A code page keeps CR LF and writes a unit's byte itself: with no breaks to change, the
    // slice goes to it as it is.
    const bool unchanged = page_ && lineBreak_ == kBreakCRLF && !kinds_;
    const size_t converted = unchanged ? end - done_ : Convert(in, end - done_);
    done_ = end;
    const uint8_t* lines = unchanged ? in : lines_.data();
    if (utf16_) {
        n = Utf8ToUtf16(lines, converted, encoding_ == kEncUtf16BE, out_.data());
        return out_.data();
    }
    if (page_ && page_->SingleByte()) {
        // Each half of the slice on a core of its own, into the two ends of the room, so the
        // second half's bytes are a piece of their own: a code page looks at every character.
        size_t half = converted / 2;
        while (half < converted && (lines[half] & 0xC0) == 0x80)
            ++half;
        uint8_t* const room = encoded_.data();
        size_t first = 0, second = 0, lostFirst = 0, lostSecond = 0;
        std::thread helper;
        if (converted >= (64u << 10)) {
            try {
                helper = std::thread([&] {
                    second =
                        page_->EncodeInto(lines + half, converted - half, room + half, nullptr, &lostSecond);
                });
            } catch (const std::system_error&) {
            }
        }
        if (helper.joinable()) {
            first = page_->EncodeInto(lines, half, room, nullptr, &lostFirst);
            helper.join();
            secondPiece_ = room + half;
            secondLength_ = second;
        } else {
            first = page_->EncodeInto(lines, converted, room, nullptr, &lostFirst);
        }
        lost_ += lostFirst + lostSecond;
        n = first;
        return room;
    }
    if (page_) {
        // The same through iconv, the second half's bytes then put behind the first's.
        OPENSSL_cleanse(multiByte_.data(), multiByte_.size());
        multiByte_.clear();
        OPENSSL_cleanse(second_.data(), second_.size());
        second_.clear();
        size_t half = converted / 2;
        while (half < converted && (lines[half] & 0xC0) == 0x80)
            ++half;
        size_t lostFirst = 0, lostSecond = 0;
        std::thread helper;
        if (converted >= (64u << 10)) {
            try {
                helper = std::thread(
                    [&] { page_->Encode(lines + half, converted - half, second_, nullptr, &lostSecond); });
            } catch (const std::system_error&) {
            }
        }
        if (helper.joinable()) {
            page_->Encode(lines, half, multiByte_, nullptr, &lostFirst);
            helper.join();
            multiByte_.append(second_);
        } else {
            page_->Encode(lines, converted, multiByte_, nullptr, &lostFirst);
        }
        lost_ += lostFirst + lostSecond;
        n = multiByte_.size();
        return reinterpret_cast<const uint8_t*>(multiByte_.data());
    }
    n = converted;
    return lines;
}

long EncodedSource::Read(uint8_t* into, size_t n) {
    size_t w = 0;
    while (w < n) {
        if (left_ == 0) {
            piece_ = encoder_.Next(left_);
            if (!piece_)
                break;
            continue;
        }
        const size_t take = std::min(n - w, left_);
        std::memcpy(into + w, piece_, take);
        w += take;
        piece_ += take;
        left_ -= take;
    }
    return static_cast<long>(w);
}

} // namespace qv
