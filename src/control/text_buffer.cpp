#include "control/text_buffer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <openssl/crypto.h>

#include "textfile/byte_scan.h"
#include "textfile/charset.h"

namespace qv {

namespace {

// Room left for typing when a text is set or the gap fills up.
// Half a page more than a whole number of pages: a gap that is a multiple of 4 KiB makes every
// copy across it read and write addresses the processor takes for the same, and crawl.
size_t SpareGap(size_t length) { return (std::clamp<size_t>(length / 16, 64u << 10, 16u << 20) & ~size_t{4095}) + 2048; }

void WipeString(std::string& s) {
    if (!s.empty())
        OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

// Where the line breaks of a text are: each entry is a position shifted left by one, with the
// low bit set for a CR LF pair (two bytes) and clear for a lone CR or LF (one byte).
BigPositions FindBreaks(const uint8_t* p, size_t size) {
    BigPositions breaks;
    // Counted first, so the list is allocated once, with a little room to grow (see
    // PositionIndex::Assign).
    const size_t count = CountBreaks(p, size);
    breaks.reserve(count + count / 64 + 64);
    PrefaultToFill(breaks.data(), count * sizeof(uint64_t));
    size_t pairedLf = SIZE_MAX;
    ForEachOf(p, size, '\n', '\r', [&](size_t at) {
        if (at == pairedLf)
            return;
        if (p[at] == '\r' && at + 1 < size && p[at + 1] == '\n') {
            breaks.push_back(uint64_t{at} << 1 | 1);
            pairedLf = at + 1;
        } else {
            breaks.push_back(uint64_t{at} << 1);
        }
    });
    return breaks;
}

// Turns every break into CR LF and moves the text to end at p + end, working from the back so
// that nothing needs a second buffer. Then turns the break list into the line starts of the
// widened text.
void WidenBreaks(uint8_t* p, size_t size, size_t end, BigPositions& breaks) {
    size_t r = size, w = end;
    for (size_t k = breaks.size(); k-- > 0;) {
        size_t b = breaks[k] >> 1, width = (breaks[k] & 1) + 1;
        size_t run = r - b - width;
        w -= run;
        std::memmove(p + w, p + b + width, run);
        p[--w] = '\n';
        p[--w] = '\r';
        r = b;
    }
    std::memmove(p + w - r, p, r);
    uint64_t lone = 0;
    for (uint64_t& e : breaks) {
        uint64_t b = e >> 1;
        bool pair = e & 1;
        e = b + lone + 2; // the start of the line after this break
        lone += !pair;
    }
}

} // namespace

TextBuffer::TextBuffer() { EnsureGap(0); }

TextBuffer::~TextBuffer() { WipeAll(); }

void TextBuffer::WipeAll() {
    // The gap too: moving it leaves copies of text behind.
    if (data_)
        OPENSSL_cleanse(data_, block_.capacity());
    WipeString(undo_.removed);
    WipeString(undo_.inserted);
}

std::string TextBuffer::Normalize(std::string_view text) {
    std::string sanitized;
    if (!IsValidUtf8(reinterpret_cast<const uint8_t*>(text.data()), text.size())) {
        sanitized = SanitizeUtf8(text);
        text = sanitized;
    }
    std::string out;
    out.reserve(text.size() + 2);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

bool TextBuffer::IsNormal(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n')
            return false; // an LF is only fine as the second half of a pair
        if (c == '\r') {
            if (i + 1 == text.size() || text[i + 1] != '\n')
                return false;
            ++i;
        }
    }
    return IsValidUtf8(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::string TextBuffer::Range(size_t from, size_t to) const {
    to = std::min(to, length_);
    if (from >= to)
        return {};
    std::string s(to - from, '\0');
    CopyRange(from, to, reinterpret_cast<uint8_t*>(s.data()));
    return s;
}

void TextBuffer::CopyRange(size_t from, size_t to, uint8_t* out) const { View().Copy(from, to, out); }

SplitText TextBuffer::View() const {
    return {data_, gapStart_, data_ + gapEnd_, block_.capacity() - gapEnd_};
}

void TextBuffer::MoveGap(size_t pos) {
    if (pos < gapStart_) {
        size_t n = gapStart_ - pos;
        std::memmove(data_ + gapEnd_ - n, data_ + pos, n);
        gapStart_ -= n;
        gapEnd_ -= n;
    } else if (pos > gapStart_) {
        size_t n = pos - gapStart_;
        std::memmove(data_ + gapStart_, data_ + gapEnd_, n);
        gapStart_ += n;
        gapEnd_ += n;
    }
}

bool TextBuffer::SettleGapsToward(size_t pos, size_t maxBytes, size_t maxEntries) {
    pos = std::min(pos, length_);
    const size_t to = StepToward(gapStart_, pos, maxBytes);
    if (data_)
        MoveGap(to);
    const bool indexMoving = lineStarts_.MoveGapToward(lineStarts_.CountUpTo(pos, length_), maxEntries, length_);
    return to != pos || indexMoving;
}

bool TextBuffer::EnsureGap(size_t needed) {
    if (data_ && gapEnd_ - gapStart_ >= needed)
        return true;
    size_t oldCap = block_.capacity();
    size_t behind = oldCap - gapEnd_;
    size_t cap = length_ + needed + SpareGap(length_);
    // The bytes behind the gap move to the new end; everything before stays in place.
    if (!block_.Grow(cap, oldCap))
        return false;
    data_ = block_.data();
    cap = block_.capacity();
    std::memmove(data_ + cap - behind, data_ + gapEnd_, behind);
    gapEnd_ = cap - behind;
    return true;
}

void TextBuffer::Notify(const Change& change) const {
    if (listener_)
        listener_(change);
}

void TextBuffer::SetText(std::string_view bytes) {
    std::string normalized = Normalize(bytes);
    ByteBlock block;
    if (!block.Grow(normalized.size() + SpareGap(normalized.size()), 0))
        return;
    std::memcpy(block.data(), normalized.data(), normalized.size());
    size_t n = normalized.size();
    WipeString(normalized);
    SetText(std::move(block), n);
}

bool TextBuffer::SetText(ByteBlock block, size_t size) {
    uint8_t* p = block.data();
    BigPositions starts = FindBreaks(p, size);
    size_t length = size + 2 * starts.size();
    for (uint64_t e : starts)
        length -= (e & 1) + 1;
    if (!block.Grow(length + SpareGap(length), size))
        return false;
    // The text goes to the end of the block and the gap before it: after a new text the caret
    // is at the start, where the first edit then moves nothing.
    const size_t capacity = block.capacity();
    PrefaultToFill(block.data() + size, capacity - size);
    WidenBreaks(block.data(), size, capacity, starts);
    WipeAll();
    block_ = std::move(block);
    data_ = block_.data();
    length_ = length;
    gapStart_ = 0;
    gapEnd_ = capacity - length;
    anchor_ = caret_ = 0;
    undo_ = UndoRecord{};
    modified_ = false;
    lineStarts_.Assign(std::move(starts), length_);
    Notify({0, 0, length_, true});
    return true;
}

size_t TextBuffer::Snap(size_t pos) const {
    pos = std::min(pos, length_);
    while (pos > 0 && pos < length_ && !IsLeadByte(At(pos)))
        --pos;
    if (pos > 0 && pos < length_ && At(pos - 1) == '\r' && At(pos) == '\n')
        --pos;
    return pos;
}

void TextBuffer::SetSelection(size_t anchor, size_t caret) {
    anchor_ = Snap(anchor);
    caret_ = Snap(caret);
}

void TextBuffer::SetSelStart(long long p) {
    if (p < 0) {
        anchor_ = caret_;
        return;
    }
    SetSelection(static_cast<size_t>(p), static_cast<size_t>(p));
}

void TextBuffer::SetSelLength(size_t length) {
    size_t start = SelStart();
    SetSelection(start, length > length_ - start ? length_ : start + length);
}

long long TextBuffer::LineIndex(long long k) const {
    if (k == -1)
        k = static_cast<long long>(LineFromPosition(caret_));
    if (k < 0 || static_cast<size_t>(k) >= LineCount())
        return -1;
    return static_cast<long long>(LineStart(static_cast<size_t>(k)));
}

void TextBuffer::Replace(size_t from, size_t to, std::string_view text) {
    if (!EnsureGap(text.size()))
        return; // out of memory: the text stays as it was
    lineStarts_.BeginEdit(from, to, length_);
    MoveGap(from);
    OPENSSL_cleanse(data_ + gapEnd_, to - from); // the removed bytes join the gap
    gapEnd_ += to - from;
    if (!text.empty()) // an empty view may have no data at all
        std::memcpy(data_ + gapStart_, text.data(), text.size());
    gapStart_ += text.size();
    length_ = length_ - (to - from) + text.size();
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '\r' && text[i + 1] == '\n')
            lineStarts_.Insert(from + i + 2);
    modified_ = true;
    if (!batch_)
        Notify({from, to - from, text.size(), false});
}

bool TextBuffer::ReplaceAll(const std::vector<size_t>& positions, size_t findLength, std::string_view text) {
    if (positions.empty())
        return true;
    auto hasBreak = [](std::string_view t) { return t.find_first_of("\r\n") != t.npos; };
    if (hasBreak(text) || findLength == 0 || positions.back() + findLength > length_)
        return false;
    for (size_t p : positions)
        for (size_t i = 0; i < findLength; ++i)
            if (At(p + i) == '\r' || At(p + i) == '\n')
                return false;
    const long long delta = static_cast<long long>(text.size()) - static_cast<long long>(findLength);
    const size_t growth = delta > 0 ? positions.size() * static_cast<size_t>(delta) : 0;
    if (!EnsureGap(growth + text.size()))
        return false;
    const size_t first = positions.front(), oldEnd = positions.back() + findLength;
    // Front to back, so the gap only ever moves forward: each byte moves once.
    batch_ = true;
    long long shift = 0;
    for (size_t p : positions) {
        size_t from = static_cast<size_t>(static_cast<long long>(p) + shift);
        Replace(from, from + findLength, text);
        shift += delta;
    }
    batch_ = false;
    WipeString(undo_.removed);
    WipeString(undo_.inserted);
    undo_ = UndoRecord{};
    anchor_ = caret_ = static_cast<size_t>(static_cast<long long>(oldEnd) + shift);
    const size_t removed = oldEnd - first;
    Notify({first, removed, static_cast<size_t>(static_cast<long long>(removed) + shift), false});
    return true;
}

void TextBuffer::ReplaceSelection(std::string_view text, bool undoable, EditKind kind) {
    // Large insertions (pastes, embedded listings) are usually in form already: no copy then.
    std::string storage;
    std::string_view normalized = text;
    if (!IsNormal(text)) {
        storage = Normalize(text);
        normalized = storage;
    }
    size_t from = SelStart(), to = from + SelLength();
    if (!undoable) {
        WipeString(undo_.removed);
        WipeString(undo_.inserted);
        undo_.valid = false;
    } else if (kind == EditKind::Typing && undo_.valid && undo_.kind == EditKind::Typing && from == to &&
               from == undo_.position + undo_.inserted.size()) {
        undo_.inserted += normalized; // a run of typing is one edit
    } else {
        WipeString(undo_.removed);
        WipeString(undo_.inserted);
        undo_ = {true, kind, from, Range(from, to), std::string(normalized)};
    }
    Replace(from, to, normalized);
    anchor_ = caret_ = from + normalized.size();
    WipeString(storage);
}

void TextBuffer::ClearSelection() {
    if (SelLength() > 0)
        ReplaceSelection({}, true);
}

void TextBuffer::DeleteBackward() {
    if (SelLength() > 0 || caret_ == 0) {
        ClearSelection();
        return;
    }
    size_t to = caret_, from = to - 1;
    if (from > 0 && At(from - 1) == '\r')
        --from; // a CR LF goes as one
    while (from > 0 && !IsLeadByte(At(from)))
        --from; // one code point, as text fields take back what was typed
    size_t n = to - from;
    if (undo_.valid && undo_.kind == EditKind::Typing && to == undo_.position + undo_.inserted.size() &&
        undo_.inserted.size() >= n) {
        undo_.inserted.resize(undo_.inserted.size() - n); // taking back what this run typed
    } else if (undo_.valid && undo_.kind == EditKind::Backspace && to == undo_.position && undo_.inserted.empty()) {
        undo_.removed.insert(0, Range(from, to));
        undo_.position = from;
    } else {
        WipeString(undo_.removed);
        WipeString(undo_.inserted);
        undo_ = {true, EditKind::Backspace, from, Range(from, to), {}};
    }
    Replace(from, to, {});
    anchor_ = caret_ = from;
}

void TextBuffer::DeleteForward(size_t end) {
    if (SelLength() > 0 || caret_ == length_) {
        ClearSelection();
        return;
    }
    size_t from = caret_, to = from + (At(from) == '\r' ? 2 : 1);
    while (to < length_ && !IsLeadByte(At(to)))
        ++to;
    if (end != SIZE_MAX && end > to)
        to = Snap(end);
    if (undo_.valid && undo_.kind == EditKind::ForwardDelete && from == undo_.position && undo_.inserted.empty()) {
        undo_.removed += Range(from, to);
    } else {
        WipeString(undo_.removed);
        WipeString(undo_.inserted);
        undo_ = {true, EditKind::ForwardDelete, from, Range(from, to), {}};
    }
    Replace(from, to, {});
    anchor_ = caret_ = from;
}

void TextBuffer::Undo() {
    if (!undo_.valid)
        return;
    size_t from = undo_.position;
    Replace(from, from + undo_.inserted.size(), undo_.removed);
    std::swap(undo_.removed, undo_.inserted);
    undo_.kind = EditKind::Other; // what follows starts a new edit
    anchor_ = from;
    caret_ = from + undo_.inserted.size();
}

void TextBuffer::EmptyUndoBuffer() {
    WipeString(undo_.removed);
    WipeString(undo_.inserted);
    undo_.valid = false;
}

} // namespace qv
