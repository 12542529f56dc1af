#include "text/text_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include <openssl/crypto.h>

#include "buffers/byte_scan.h"
#include "buffers/secure_buffer.h"
#include "buffers/shift_bytes.h"
#include "textfile/charset.h"
#include "textfile/kept_bytes.h"

namespace qv {

namespace {

// Room left for typing when a text is set or the gap fills up.
// Half a page more than a whole number of pages: a gap that is a multiple of 4 KiB makes every
// copy across it read and write addresses the processor takes for the same, and crawl.
size_t SpareGap(size_t length) { return (std::clamp<size_t>(length / 16, 64u << 10, 16u << 20) & ~size_t{4095}) + 2048; }

// The breaks of p[from, to) into out, which has room for them; a CR at to - 1 whose LF is at to
// is not among them (the caller's halves never end so).
uint64_t* BreaksIn(const uint8_t* p, size_t size, size_t from, size_t to, uint64_t* out) {
    size_t pairedLf = SIZE_MAX;
    ForEachOf(p + from, to - from, '\n', '\r', [&](size_t i) {
        const size_t at = from + i;
        if (at == pairedLf)
            return;
        if (p[at] == '\r' && at + 1 < size && p[at + 1] == '\n') {
            *out++ = uint64_t{at} << 2 | kBreakCRLF;
            pairedLf = at + 1;
        } else {
            *out++ = uint64_t{at} << 2 | (p[at] == '\n' ? kBreakLF : kBreakCR);
        }
    });
    return out;
}

// Where the line breaks of a text are: each entry is a position shifted left by two, with the
// break's kind (LineBreakValue) in the low bits. A large text is searched in two halves at
// once, each counted first, so the list is allocated once, with a little room to grow (see
// PositionIndex::Assign), and each half writes its own part of it.
BigPositions FindBreaks(const uint8_t* p, size_t size) {
    constexpr size_t kTwoThreads = 32u << 20;
    size_t mid = size / 2;
    if (mid > 0 && p[mid - 1] == '\r')
        ++mid; // a CR LF stays in one half
    const size_t halves[3] = {0, size >= kTwoThreads ? mid : size, size};
    // Half h on a thread of its own, the other here; both here for a small text.
    auto eachHalf = [two = size >= kTwoThreads](auto&& work) {
        InTwoHalves(2, two ? 2 : SIZE_MAX, [&work](size_t from, size_t to) {
            for (size_t h = from; h < to; ++h)
                work(h);
        });
    };
    size_t counts[2] = {0, 0};
    eachHalf([&](size_t h) { counts[h] = CountBreaks(p + halves[h], halves[h + 1] - halves[h]); });
    const size_t count = counts[0] + counts[1];
    BigPositions breaks;
    breaks.reserve(count + count / 64 + 64);
    PrefaultToFill(breaks.data(), count * sizeof(uint64_t));
    breaks.resize(count);
    uint64_t* list = breaks.data();
    eachHalf([&](size_t h) { BreaksIn(p, size, halves[h], halves[h + 1], list + (h == 0 ? 0 : counts[0])); });
    return breaks;
}

// Turns every break into CR LF and moves the text to end at p + end, working from the back so
// that nothing needs a second buffer: each stretch between two lone breaks moves at once (a CR
// LF stays as it is). Then turns the break list into the line starts of the widened text, each
// tagged with its break's kind where that is not the document's. *tagged gets how many are.
void WidenBreaks(uint8_t* p, size_t size, size_t end, BigPositions& breaks, int documentKind,
                 size_t* tagged) {
    size_t r = size, w = end;
    for (size_t k = breaks.size(); k-- > 0;) {
        if ((breaks[k] & 3) == kBreakCRLF)
            continue;
        const size_t b = breaks[k] >> 2;
        const size_t run = r - b - 1;
        w -= run;
        std::memmove(p + w, p + b + 1, run);
        p[--w] = '\n';
        p[--w] = '\r';
        r = b;
    }
    if (w != r)
        std::memmove(p + w - r, p, r);
    uint64_t lone = 0;
    size_t own = 0;
    for (uint64_t& e : breaks) {
        const uint64_t b = e >> 2;
        const int kind = static_cast<int>(e & 3);
        const unsigned tag = kind == documentKind ? 0 : static_cast<unsigned>(kind) + 1;
        own += tag != 0;
        e = PositionIndex::Tagged(b + lone + 2, tag); // the start of the line after this break
        lone += kind != kBreakCRLF;
    }
    *tagged = own;
}

} // namespace

TextBuffer::TextBuffer() { EnsureGap(0); }

TextBuffer::~TextBuffer() {
    Thaw();
    WipeAll();
}

void TextBuffer::WipeAll() {
    // The gap too: moving it leaves copies of text behind.
    block_.Wipe(0, block_.capacity());
    seams_.Release();
    EmptyUndoBuffer();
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
    return {data_, gapStart_, data_ + gapEnd_, block_.capacity() - gapEnd_, ownKinds_ ? this : nullptr};
}

std::shared_ptr<FrozenText> TextBuffer::Freeze() {
    Thaw();
    try {
        // The breaks' own kinds as they are now, listed: one look at each line's entry.
        std::unique_ptr<FrozenKinds> kinds;
        if (ownKinds_ > 0) {
            kinds = std::make_unique<FrozenKinds>();
            kinds->Reserve(ownKinds_);
            lineStarts_.ForEachTagged(
                [&kinds](size_t i, unsigned tag) { kinds->Add(i, static_cast<int>(tag) - 1); });
        }
        frozen_ = std::make_shared<FrozenText>(data_, gapStart_, gapEnd_, length_, std::move(kinds));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return frozen_;
}

void TextBuffer::Thaw() {
    if (frozen_)
        frozen_->GiveUp();
    frozen_.reset();
}

void TextBuffer::KeepFrozen(size_t from, size_t to) {
    if (Frozen())
        frozen_->Keep(from, to);
    else
        frozen_.reset(); // read whole, or given up: nothing more to keep
}

void TextBuffer::MoveGap(size_t pos) {
    const size_t gap = gapEnd_ - gapStart_;
    if (pos < gapStart_) {
        size_t n = gapStart_ - pos;
        Overwriting(gapEnd_ - n, gapEnd_);
        ShiftBytes(data_ + pos, n, static_cast<long long>(gap), seams_);
        gapStart_ -= n;
        gapEnd_ -= n;
    } else if (pos > gapStart_) {
        size_t n = pos - gapStart_;
        Overwriting(gapStart_, gapStart_ + n);
        ShiftBytes(data_ + gapEnd_, n, -static_cast<long long>(gap), seams_);
        gapStart_ += n;
        gapEnd_ += n;
    }
}

bool TextBuffer::SettleGapsToward(size_t pos, size_t maxBytes, size_t maxEntries) {
    pos = std::min(pos, length_);
    // While a frozen text is read, every byte moved would be kept first: the gap waits, and
    // goes on once it is thawed.
    const bool frozen = Frozen();
    const size_t to = frozen ? gapStart_ : StepToward(gapStart_, pos, maxBytes);
    if (data_)
        MoveGap(to);
    const bool indexMoving = lineStarts_.MoveGapToward(lineStarts_.CountUpTo(pos, length_), maxEntries, length_);
    return (to != pos && !frozen) || indexMoving;
}

bool TextBuffer::EnsureGap(size_t needed) {
    if (data_ && gapEnd_ - gapStart_ >= needed)
        return true;
    size_t oldCap = block_.capacity();
    size_t behind = oldCap - gapEnd_;
    size_t cap = length_ + needed + SpareGap(length_);
    Thaw(); // the storage may move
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

void TextBuffer::SetText(std::string_view bytes, int documentKind) {
    std::string sanitized;
    if (!IsDocumentText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) {
        sanitized = SanitizeUtf8(bytes);
        bytes = sanitized;
    }
    ByteBlock block;
    if (!block.Grow(bytes.size() + SpareGap(bytes.size()), 0))
        return;
    if (!bytes.empty())
        std::memcpy(block.data(), bytes.data(), bytes.size());
    WipeString(sanitized);
    SetText(std::move(block), bytes.size(), documentKind);
}

bool TextBuffer::SetText(ByteBlock block, size_t size, int documentKind) {
    uint8_t* p = block.data();
    BigPositions starts;
    try {
        starts = FindBreaks(p, size);
    } catch (const std::bad_alloc&) {
        return false; // no room for the list of lines: the text stays as it was
    }
    size_t length = size + 2 * starts.size();
    for (uint64_t e : starts)
        length -= (e & 3) == kBreakCRLF ? 2 : 1;
    if (!block.Grow(length + SpareGap(length), size))
        return false;
    // Widened where it lies, the gap behind it; then the gap goes to the start (on several cores
    // for a large text), where the caret is after a new text and the first edit then moves
    // nothing.
    const size_t capacity = block.capacity();
    block.Prefault(size, capacity - size);
    size_t tagged = 0;
    WidenBreaks(block.data(), size, length, starts, documentKind, &tagged);
    Thaw();
    WipeAll();
    block_ = std::move(block);
    data_ = block_.data();
    length_ = length;
    gapStart_ = length;
    gapEnd_ = capacity;
    MoveGap(0);
    anchor_ = caret_ = 0;
    EmptyUndoBuffer();
    SetModified(false);
    ownKinds_ = tagged;
    lineStarts_.Assign(std::move(starts), length_);
    Notify({0, 0, length_, true});
    return true;
}

bool TextBuffer::Continue(TextBuffer& whole, size_t covered) {
    covered = std::min(covered, whole.length_);
    std::string head, tags;
    try {
        head = Range(0, length_);
        tags = TagsIn(0, length_);
    } catch (const std::bad_alloc&) {
        WipeString(head);
        return false;
    }
    auto swapText = [this, &whole] {
        std::swap(block_, whole.block_);
        std::swap(data_, whole.data_);
        std::swap(gapStart_, whole.gapStart_);
        std::swap(gapEnd_, whole.gapEnd_);
        std::swap(length_, whole.length_);
        std::swap(lineStarts_, whole.lineStarts_);
        std::swap(ownKinds_, whole.ownKinds_);
    };
    Thaw();
    swapText();
    if (!EnsureGap(head.size())) {
        swapText();
        WipeString(head);
        return false;
    }
    // Unedited, the opening stretch is the whole text's start already: nothing to replace, and
    // the gap stays where the whole text has it.
    const bool same = covered == head.size() && View().StartsWith(head) && TagsIn(0, covered) == tags;
    const bool modified = modified_;
    if (!same) {
        batch_ = true;
        Replace(0, covered, head, tags);
        batch_ = false;
    }
    modified_ = modified;
    const size_t before = head.size();
    WipeString(head);
    Notify({before, 0, length_ - before, false}); // to views, the rest was added at the end
    return true;
}

std::string TextBuffer::TagsIn(size_t from, size_t to) const {
    const size_t first = lineStarts_.CountUpTo(from, length_), last = lineStarts_.CountUpTo(to, length_);
    if (ownKinds_ == 0 || lineStarts_.CountTagged(first, last) == 0)
        return {};
    std::string tags(last - first, '\0');
    for (size_t i = first; i < last; ++i)
        tags[i - first] = static_cast<char>(lineStarts_.TagAt(i));
    return tags;
}

int TextBuffer::KindOf(size_t n) const {
    const unsigned tag = n < lineStarts_.Count() ? lineStarts_.TagAt(n) : 0;
    return static_cast<int>(tag) - 1;
}

void TextBuffer::ForgetBreakKinds() {
    lineStarts_.ClearTags();
    ownKinds_ = 0;
}

unsigned TextBuffer::BreakKindsPresent(int documentKind) const {
    unsigned present = 0;
    for (size_t i = 0, n = lineStarts_.Count(); i < n && present != 7; ++i) {
        const unsigned tag = lineStarts_.TagAt(i);
        present |= 1u << (tag ? tag - 1 : static_cast<unsigned>(documentKind));
    }
    return present;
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

void TextBuffer::Replace(size_t from, size_t to, std::string_view text, std::string_view tags) {
    if (!EnsureGap(text.size()))
        return; // out of memory: the text stays as it was
    if (before_ && !batch_)
        before_({from, to - from, text.size(), false});
    if (ownKinds_ && to > from)
        ownKinds_ -=
            lineStarts_.CountTagged(lineStarts_.CountUpTo(from, length_), lineStarts_.CountUpTo(to, length_));
    lineStarts_.BeginEdit(from, to, length_);
    constexpr size_t kLongOnDisk = 64u << 20;
    const bool longMove = longMove_ && block_.OnDisk() &&
                          (from > gapStart_ ? from - gapStart_ : gapStart_ - from) > kLongOnDisk;
    if (longMove)
        longMove_(true);
    MoveGap(from);
    if (longMove)
        longMove_(false);
    Overwriting(gapEnd_, gapEnd_ + (to - from));
    OPENSSL_cleanse(data_ + gapEnd_, to - from); // the removed bytes join the gap
    gapEnd_ += to - from;
    Overwriting(gapStart_, gapStart_ + text.size());
    if (!text.empty()) // an empty view may have no data at all
        std::memcpy(data_ + gapStart_, text.data(), text.size());
    gapStart_ += text.size();
    length_ = length_ - (to - from) + text.size();
    size_t k = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '\r' && text[i + 1] == '\n') {
            const unsigned tag = k < tags.size() ? static_cast<uint8_t>(tags[k]) & 3 : 0;
            lineStarts_.Insert(from + i + 2, tag);
            ownKinds_ += tag != 0;
            ++k;
        }
    modified_ = true;
    if (!batch_)
        Notify({from, to - from, text.size(), false});
}

bool TextBuffer::ReplaceEach(const std::vector<size_t>& positions, bool shifted,
                             const std::function<size_t(size_t)>& oldLengthOf,
                             const std::function<std::string_view(size_t)>& textOf) {
    const size_t n = positions.size();
    size_t growth = 0, largest = 0;
    long long moved = 0; // by the replacements before hit i
    for (size_t i = 0; i + 1 < n; ++i) {
        const long long d =
            static_cast<long long>(textOf(i).size()) - static_cast<long long>(oldLengthOf(i));
        growth += d > 0 ? static_cast<size_t>(d) : 0;
        largest = std::max(largest, textOf(i).size());
        moved += d;
    }
    largest = std::max(largest, textOf(n - 1).size());
    if (!EnsureGap(growth + largest))
        return false;
    // Without shifting, each position is already where its hit stands once those before it are
    // replaced; in the text before them, the last hit ends at oldEnd.
    const size_t first = positions.front();
    const size_t oldEnd = static_cast<size_t>(static_cast<long long>(positions.back()) - (shifted ? 0 : moved)) +
                          oldLengthOf(n - 1);
    // Front to back, so the gap only ever moves forward: each byte moves once.
    if (before_)
        before_({first, oldEnd - first, 0, false});
    batch_ = true;
    long long shift = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t from = static_cast<size_t>(static_cast<long long>(positions[i]) + shift);
        const std::string_view text = textOf(i);
        Replace(from, from + oldLengthOf(i), text);
        if (shifted)
            shift += static_cast<long long>(text.size()) - static_cast<long long>(oldLengthOf(i));
    }
    batch_ = false;
    const size_t removed = oldEnd - first;
    const size_t inserted = static_cast<size_t>(static_cast<long long>(removed) + moved +
                                                static_cast<long long>(textOf(n - 1).size()) -
                                                static_cast<long long>(oldLengthOf(n - 1)));
    anchor_ = caret_ = first + inserted;
    Notify({first, removed, inserted, false});
    return true;
}

bool TextBuffer::ReplaceAll(const std::vector<size_t>& positions, const std::vector<size_t>& lengths,
                            std::string_view text) {
    if (positions.empty())
        return true;
    auto hasBreak = [](std::string_view t) { return t.find_first_of("\r\n") != t.npos; };
    if (hasBreak(text) || lengths.size() != positions.size() || positions.back() + lengths.back() > length_)
        return false;
    size_t total = 0;
    for (size_t i = 0; i < positions.size(); ++i) {
        if (lengths[i] == 0 || (i > 0 && positions[i - 1] + lengths[i - 1] > positions[i]))
            return false;
        total += lengths[i];
    }
    UndoStep step;
    try {
        step.hits = positions;
        if (std::any_of(lengths.begin(), lengths.end(), [&](size_t l) { return l != lengths.front(); }))
            step.hitLengths = lengths;
        // The hits' bytes are read once, for the step, and checked there: scattered over a big
        // text, each read is a wait on memory.
        step.removed.resize(total);
        const SplitText view = View();
        for (size_t i = 0, at = 0; i < positions.size(); at += lengths[i++])
            view.Copy(positions[i], positions[i] + lengths[i], reinterpret_cast<uint8_t*>(step.removed.data() + at));
        step.inserted = text;
    } catch (const std::bad_alloc&) {
        step.Wipe();
        return false;
    }
    if (hasBreak(step.removed)) {
        step.Wipe();
        return false;
    }
    if (!ReplaceEach(positions, true, [&lengths](size_t i) { return lengths[i]; },
                     [text](size_t) { return text; })) {
        step.Wipe();
        return false;
    }
    Record(std::move(step));
    return true;
}

bool TextBuffer::ReplaceSelection(std::string_view text, bool undoable, EditKind kind) {
    // Everything that can run out of memory comes first: a failure changes nothing, neither the
    // text nor the caret nor the history.
    std::string storage;
    try {
        // Large insertions (pastes, embedded listings) are usually in form already: no copy then.
        std::string_view normalized = text;
        if (!IsNormal(text)) {
            storage = Normalize(text);
            normalized = storage;
        }
        const size_t from = SelStart(), to = from + SelLength();
        if (!EnsureGap(normalized.size())) {
            WipeString(storage);
            return false;
        }
        if (!undoable) {
            EmptyUndoBuffer();
        } else if (from == to && normalized.empty()) {
            // nothing changes: nothing to take back
        } else if (UndoStep* last = Joinable(EditKind::Typing);
                   kind == EditKind::Typing && last && from == to && from == last->position + last->inserted.size()) {
            last->inserted.reserve(last->inserted.size() + normalized.size());
            last->inserted += normalized; // a run of typing is one edit
            Grew(normalized.size());
        } else {
            Record({kind, from, Range(from, to), std::string(normalized), {}, TagsIn(from, to), {}, false, false, {}, {}, 0});
        }
        Replace(from, to, normalized);
        anchor_ = caret_ = from + normalized.size();
    } catch (const std::bad_alloc&) {
        WipeString(storage);
        return false;
    }
    WipeString(storage);
    return true;
}

void TextBuffer::ClearSelection() {
    if (SelLength() > 0)
        ReplaceSelection({}, true);
}

void TextBuffer::DeleteBackward(size_t start) {
    if (SelLength() > 0 || caret_ == 0) {
        ClearSelection();
        return;
    }
    size_t to = caret_, from = to - 1;
    if (start < to) {
        from = Snap(start);
    } else {
        if (from > 0 && At(from - 1) == '\r')
            --from; // a CR LF goes as one
        while (from > 0 && !IsLeadByte(At(from)))
            --from; // one code point, as text fields take back what was typed
    }
    size_t n = to - from;
    if (UndoStep* typed = Joinable(EditKind::Typing);
        typed && to == typed->position + typed->inserted.size() && typed->inserted.size() >= n) {
        OPENSSL_cleanse(typed->inserted.data() + typed->inserted.size() - n, n);
        typed->inserted.resize(typed->inserted.size() - n); // taking back what this run typed
        undoBytes_ -= n;
    } else if (UndoStep* run = Joinable(EditKind::Backspace);
               run && to == run->position && run->inserted.empty()) {
        JoinTags(*run, from, to, true);
        run->removed.insert(0, Range(from, to));
        run->position = from;
        Grew(n);
    } else {
        Record({EditKind::Backspace, from, Range(from, to), {}, {}, TagsIn(from, to), {}, false, false, {}, {}, 0});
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
    if (UndoStep* run = Joinable(EditKind::ForwardDelete); run && from == run->position && run->inserted.empty()) {
        JoinTags(*run, from, to, false);
        run->removed += Range(from, to);
        Grew(to - from);
    } else {
        Record({EditKind::ForwardDelete, from, Range(from, to), {}, {}, TagsIn(from, to), {}, false, false, {}, {}, 0});
    }
    Replace(from, to, {});
    anchor_ = caret_ = from;
}

} // namespace qv
