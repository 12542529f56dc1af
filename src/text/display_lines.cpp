#include "text/display_lines.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "textfile/charset.h"
#include "textfile/unicode_case.h"

namespace qv {

float GlyphMetrics::Measure(char32_t c) const {
    Cache& cache = *cache_;
    if (c >= 65536)
        if (auto it = cache.beyond.find(c); it != cache.beyond.end())
            return it->second;
    const float w = measure ? measure(c) : advance['x'];
    if (c < 65536)
        cache.bmp[c] = w;
    else
        cache.beyond[c] = w;
    return w;
}

float GlyphMetrics::ClusterWidth(std::u32string_view cluster) const {
    if (cluster.size() == 1)
        return Advance(cluster[0]);
    auto& clusters = cache_->clusters;
    if (auto it = clusters.find(std::u32string(cluster)); it != clusters.end())
        return it->second;
    float w = 0;
    if (measureCluster) {
        w = measureCluster(cluster);
    } else {
        for (char32_t c : cluster)
            w += Advance(c);
    }
    clusters.emplace(cluster, w);
    return w;
}

float GlyphMetrics::ClusterGrowth(std::u32string_view cluster) const {
    // Marks piled beyond this many are taken as adding nothing: a crafted line of them must not
    // cost the square of its length.
    constexpr size_t kLongest = 32;
    if (cluster.size() > kLongest)
        return 0;
    return ClusterWidth(cluster) - ClusterWidth(cluster.substr(0, cluster.size() - 1));
}

namespace {

bool IsBlank(char32_t c) { return c == ' ' || c == '\t'; }

// Widths along a line as wrapping takes them: a character that begins a user-perceived
// character is as wide as it is alone; one that continues it adds what it changes in the
// cluster's shaped width (a mark on its letter nothing, the second half of a flag nothing).
class ClusterWalk {
public:
    explicit ClusterWalk(const GlyphMetrics& m) : m_(&m) {}
    // The width c adds at x, beginning a cluster or continuing the one before.
    float Width(char32_t c, float x, bool continues) {
        if (!continues || cluster_.empty()) {
            cluster_.assign(1, c);
            return m_->Width(c, x);
        }
        if (cluster_.size() <= 32)
            cluster_ += c;
        return m_->ClusterGrowth(cluster_);
    }
    void Reset() { cluster_.clear(); }

private:
    const GlyphMetrics* m_;
    std::u32string cluster_;
};

// Whether c continues the user-perceived character before it (previous, after indicators
// regional indicators in a row).
bool Continues(char32_t c, char32_t previous, size_t indicators) {
    const bool indicator = c >= 0x1F1E6 && c <= 0x1F1FF;
    return ExtendsCluster(c) || previous == 0x200D || (indicator && indicators % 2 == 1);
}

// Greedy wrapping from a line start. Emits the start of every following display line (pieces
// and logical lines) until emit returns false or the text ends.
template <class Emit>
void WrapFrom(const TextBuffer& buffer, const GlyphMetrics& m, float width, size_t from, Emit emit) {
    const SplitText text = buffer.View();
    const size_t length = buffer.Length();
    size_t lineStart = from;
    size_t breakAfterBlank = 0; // 0: no blank seen in this piece yet
    size_t clusterStart = from;  // where the user-perceived character that c is part of begins
    char32_t previous = 0;
    size_t indicators = 0; // regional indicators just before c: a flag is two
    float x = 0;
    ClusterWalk walk(m);
    for (size_t p = from; p < length;) {
        size_t len = 1;
        const char32_t c = text.CharAt(p, len);
        if (c == '\r') { // CR LF: the logical line ends
            p += 2;
            lineStart = clusterStart = p;
            breakAfterBlank = 0;
            previous = 0;
            indicators = 0;
            x = 0;
            walk.Reset();
            if (!emit(p))
                return;
            continue;
        }
        const bool continues = Continues(c, previous, indicators);
        if (!continues)
            clusterStart = p;
        else if (breakAfterBlank == p)
            breakAfterBlank = 0; // a mark on a blank: no break between them
        indicators = c >= 0x1F1E6 && c <= 0x1F1FF ? indicators + 1 : 0;
        previous = c;
        float w = walk.Width(c, x, continues);
        // Carried behind a break at the last blank, the start of the word and c may still not
        // fit: then c's cluster begins yet another piece (a cluster is never split). So every
        // piece wraps the same, wherever the wrapping started, and an edit can stop re-wrapping
        // where the old breaks return.
        while (x + w > width && clusterStart > lineStart && !IsBlank(c)) {
            size_t at = breakAfterBlank > lineStart ? breakAfterBlank : clusterStart;
            lineStart = at;
            breakAfterBlank = 0;
            x = 0;
            if (!emit(at))
                return;
            // The piece from at (a cluster's start) measured again, c's cluster last.
            ClusterWalk again(m);
            char32_t before = 0;
            size_t run = 0;
            for (size_t q = at, l = 1; q <= p; q += l) {
                const char32_t d = text.CharAt(q, l);
                const float dw = again.Width(d, x, Continues(d, before, run));
                run = d >= 0x1F1E6 && d <= 0x1F1FF ? run + 1 : 0;
                before = d;
                if (q == p)
                    w = dw;
                else
                    x += dw;
            }
            walk = std::move(again);
        }
        x += w;
        if (IsBlank(c))
            breakAfterBlank = p + len;
        p += len;
    }
}

// The width of a line without tabs, summed in four lanes so the additions need not wait on each
// other; a negative result means the line holds a tab and must be measured the slow way.
float PlainWidth(const GlyphMetrics& m, const uint8_t* p, size_t n) {
    float a = 0, b = 0, c = 0, d = 0;
    bool tab = false;
    size_t i = 0;
    while (i < n) {
        if (i + 4 <= n && ((p[i] | p[i + 1] | p[i + 2] | p[i + 3]) & 0x80) == 0) {
            a += m.advance[p[i]];
            b += m.advance[p[i + 1]];
            c += m.advance[p[i + 2]];
            d += m.advance[p[i + 3]];
            tab |= (p[i] == '\t') | (p[i + 1] == '\t') | (p[i + 2] == '\t') | (p[i + 3] == '\t');
            i += 4;
        } else if (p[i] < 0x80) {
            a += m.advance[p[i]];
            tab |= p[i] == '\t';
            ++i;
        } else {
            size_t len = 0;
            const char32_t ch = CodePointAt(p + i, n - i, len);
            if (len == 0)
                break;
            // Two lanes for the others too: a line of Cyrillic is mostly these.
            if (i & 2)
                d += m.Advance(ch);
            else
                c += m.Advance(ch);
            i += len;
        }
    }
    return tab ? -1.0f : (a + b) + (c + d);
}

} // namespace

void DisplayLines::SetMetrics(const GlyphMetrics& metrics) {
    metrics_ = metrics;
    marks_.start = kNone; // measured in the old widths
    marks_.points.clear();
    if (Wrapping())
        Rebuild();
}

void DisplayLines::SetWrapWidth(float width) {
    wrapWidth_ = width > 0 ? width : 0;
    if (Wrapping()) {
        Rebuild();
    } else {
        breaks_.Clear();
        pending_.clear();
    }
}

void DisplayLines::Rebuild() {
    breaks_.Clear();
    pending_.clear();
    if (buffer_.Length() > 0)
        pending_.push_back({0, buffer_.Length()});
    if (buffer_.Length() <= lazyThreshold_)
        WrapMore(SIZE_MAX);
}

bool DisplayLines::PendingIn(size_t from, size_t to) const {
    // The first part ending after from, which then holds from or begins after it.
    auto it = std::partition_point(pending_.begin(), pending_.end(), [from](const Span& s) { return s.to <= from; });
    return it != pending_.end() && it->from <= to;
}

size_t DisplayLines::WrapLinesFrom(size_t a, size_t end, size_t stop) {
    const size_t length = buffer_.Length();
    const SplitText v = buffer_.View();
    breaks_.BeginEdit(a, a, length); // the new breaks go between those before and those behind
    const size_t lines = buffer_.LineCount();
    size_t line = buffer_.LineFromPosition(a);
    size_t from = a;
    for (; line < lines; ++line) {
        from = buffer_.LineStart(line);
        if (from >= end || (from > stop && from > a))
            return std::min(from, end);
        const size_t lineEnd = buffer_.LineEnd(line);
        // Most lines fit: measure them in one quick sum where they lie in one stretch.
        const uint8_t* bytesAt = lineEnd <= v.firstLength ? v.first + from
                                 : from >= v.firstLength  ? v.second + (from - v.firstLength)
                                                          : nullptr;
        if (bytesAt) {
            float w = PlainWidth(metrics_, bytesAt, lineEnd - from);
            if (w >= 0 && w <= wrapWidth_)
                continue;
        }
        WrapFrom(buffer_, metrics_, wrapWidth_, from, [this, lineEnd](size_t s) {
            if (s > lineEnd)
                return false; // the next logical line: the loop above takes it
            breaks_.Insert(s);
            return true;
        });
    }
    return end;
}

void DisplayLines::Wrapped(size_t k, size_t a, size_t r) {
    Span& s = pending_[k];
    if (a > s.from && r < s.to) {
        const Span behind{r, s.to};
        s.to = a;
        pending_.insert(pending_.begin() + static_cast<long>(k) + 1, behind);
    } else if (a > s.from) {
        s.to = a;
    } else if (r < s.to) {
        s.from = r;
    } else {
        pending_.erase(pending_.begin() + static_cast<long>(k));
    }
}

bool DisplayLines::WrapMore(size_t bytes) {
    if (pending_.empty())
        return false;
    const size_t a = pending_.front().from;
    const size_t stop = bytes >= buffer_.Length() - a ? buffer_.Length() : a + bytes;
    Wrapped(0, a, WrapLinesFrom(a, pending_.front().to, stop));
    return !pending_.empty();
}

void DisplayLines::WrapLines(size_t from, size_t to) {
    if (!Wrapping() || pending_.empty())
        return;
    from = buffer_.LineStart(buffer_.LineFromPosition(std::min(from, buffer_.Length())));
    // From the back, so the parts before keep their places in the list.
    for (size_t k = pending_.size(); k-- > 0;) {
        const Span s = pending_[k];
        if (s.from > to || s.to <= from)
            continue;
        const size_t a = std::max(s.from, from);
        Wrapped(k, a, WrapLinesFrom(a, s.to, to));
    }
}

bool DisplayLines::SettleTowards(size_t pos, size_t maxEntries) {
    if (!Wrapping() || Pending())
        return false;
    const size_t length = buffer_.Length();
    return breaks_.MoveGapToward(breaks_.CountUpTo(pos, length), maxEntries, length);
}

bool DisplayLines::IsLogicalStart(size_t pos) const {
    return pos >= 2 && buffer_.At(pos - 1) == '\n';
}

void DisplayLines::OnChange(const TextBuffer::Change& change) {
    // Where a long row's characters lie holds before the edit, and not after it.
    if (change.whole || change.position <= marks_.start) {
        marks_.start = kNone;
        marks_.points.clear();
    } else {
        while (!marks_.points.empty() && marks_.points.back().pos > change.position)
            marks_.points.pop_back();
    }
    if (!Wrapping())
        return;
    if (change.whole) {
        Rebuild();
        return;
    }
    const size_t newLength = buffer_.Length();
    const size_t oldLength = newLength + change.removed - change.inserted;
    const long long delta = static_cast<long long>(newLength) - static_cast<long long>(oldLength);
    auto shifted = [delta](size_t p) { return static_cast<size_t>(static_cast<long long>(p) + delta); };
    // The text before the edit is as it was, and so are its line starts.
    const size_t lineStart = buffer_.LineStart(buffer_.LineFromPosition(change.position));
    // Where the edited lines end in the old text: at the start of the line after the one that
    // now holds the edit's end (behind it the text only moved), or at the end.
    const size_t endLine = buffer_.LineFromPosition(change.position + change.inserted);
    const size_t nextOld =
        endLine + 1 < buffer_.LineCount() ? buffer_.LineStart(endLine + 1) - static_cast<size_t>(delta) : oldLength;
    // The pending parts the edited lines touch, [first, last).
    size_t first = 0;
    while (first < pending_.size() && pending_[first].to <= lineStart)
        ++first;
    size_t last = first;
    while (last < pending_.size() && pending_[last].from < nextOld)
        ++last;
    if (last > first || change.inserted > lazyThreshold_) {
        // Lines of a pending part changed, or a long stretch came in (the rest of a file that
        // opened with its first screen): the edited lines join the pending parts they touch.
        const size_t from = last > first ? std::min(lineStart, pending_[first].from) : lineStart;
        const size_t toOld = last > first ? std::max(nextOld, pending_[last - 1].to) : nextOld;
        breaks_.BeginEdit(from, toOld, oldLength);
        pending_.erase(pending_.begin() + static_cast<long>(first), pending_.begin() + static_cast<long>(last));
        for (size_t k = first; k < pending_.size(); ++k)
            pending_[k] = {shifted(pending_[k].from), shifted(pending_[k].to)};
        const Span joined{from, shifted(toOld)};
        if (joined.to > joined.from)
            pending_.insert(pending_.begin() + static_cast<long>(first), joined);
        // Parts that now meet are one.
        if (first + 1 < pending_.size() && pending_[first].to == pending_[first + 1].from) {
            pending_[first].to = pending_[first + 1].to;
            pending_.erase(pending_.begin() + static_cast<long>(first) + 1);
        }
        if (first > 0 && first < pending_.size() && pending_[first - 1].to == pending_[first].from) {
            pending_[first - 1].to = pending_[first].to;
            pending_.erase(pending_.begin() + static_cast<long>(first));
        }
        return;
    }
    // Start again from the piece before the edited one (a shorter first word may now fit
    // there), within the edited line: lines wrap each on their own.
    const size_t k = breaks_.CountUpTo(change.position, oldLength);
    auto breakAt = [&](size_t i) { return static_cast<size_t>(breaks_.At(i, oldLength)); };
    size_t restart = lineStart;
    if (k >= 2 && breakAt(k - 1) > lineStart && breakAt(k - 2) > lineStart)
        restart = breakAt(k - 2);
    const size_t editEndNew = change.position + change.inserted;
    // The next pending part, where the wrapping must stop: its lines are not wrapped yet.
    const size_t nextPendingOld = first < pending_.size() ? pending_[first].from : kNone;
    const size_t nextPendingNew = nextPendingOld == kNone ? kNone : shifted(nextPendingOld);
    std::vector<uint64_t> fresh; // a few lines' worth
    size_t resyncOld = oldLength + 1; // past every old break: replace to the end
    WrapFrom(buffer_, metrics_, wrapWidth_, restart, [&](size_t s) {
        if (s >= nextPendingNew) {
            resyncOld = nextPendingOld;
            return false;
        }
        const bool logical = IsLogicalStart(s);
        // From a line start whose line break the edit left alone, or from an old break met
        // again, the text and so the old breaks are as they were.
        if (logical ? s >= editEndNew + 2 : s >= editEndNew) {
            const uint64_t old = static_cast<uint64_t>(static_cast<long long>(s) - delta);
            size_t i = logical ? 0 : breaks_.CountUpTo(old, oldLength);
            if (logical || (i > 0 && breaks_.At(i - 1, oldLength) == old)) {
                resyncOld = old;
                return false;
            }
        }
        if (!logical)
            fresh.push_back(s);
        return true;
    });
    // Replace the old breaks in (restart, resyncOld) by the fresh ones.
    breaks_.BeginEdit(restart, resyncOld - 1, oldLength);
    for (uint64_t s : fresh)
        breaks_.Insert(s);
    for (size_t i = first; i < pending_.size(); ++i)
        pending_[i] = {shifted(pending_[i].from), shifted(pending_[i].to)};
}

size_t DisplayLines::Count() const { return buffer_.LineCount() + (Wrapping() ? breaks_.Count() : 0); }

size_t DisplayLines::RowOfBreak(size_t i) const {
    // The line starts up to the break, and the breaks up to it, less one: rows count from 0.
    return buffer_.LineFromPosition(breaks_.At(i, buffer_.Length())) + i + 1;
}

size_t DisplayLines::Start(size_t line) const {
    if (!Wrapping() || breaks_.Count() == 0)
        return buffer_.LineStart(line);
    // The rows begin at the line starts and at the breaks, merged in order: find how many
    // breaks begin rows up to this one.
    size_t lo = 0, hi = breaks_.Count();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (RowOfBreak(mid) <= line)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo > 0 && RowOfBreak(lo - 1) == line)
        return breaks_.At(lo - 1, buffer_.Length());
    return buffer_.LineStart(line - lo);
}

size_t DisplayLines::End(size_t line) const {
    if (!Wrapping())
        return buffer_.LineEnd(line);
    if (line + 1 >= Count())
        return buffer_.Length();
    size_t next = Start(line + 1);
    return IsLogicalStart(next) ? next - 2 : next;
}

size_t DisplayLines::FromPosition(size_t pos) const {
    const size_t line = buffer_.LineFromPosition(pos);
    return Wrapping() ? line + breaks_.CountUpTo(pos, buffer_.Length()) : line;
}

size_t DisplayLines::RowOf(size_t pos, bool atRowEnd) const {
    size_t row = FromPosition(pos);
    if (atRowEnd && row > 0 && Wrapping() && Start(row) == pos && !IsLogicalStart(pos))
        --row;
    return row;
}

DisplayLines::Mark DisplayLines::MarkBefore(size_t start, size_t pos, float x) const {
    // Short rows are measured from their start; a long one from the last mark before pos (or x),
    // marks being laid every kMarkStep bytes as it is first measured, so a key at the end of a
    // line of megabytes measures a step, not the line.
    if (pos - start <= kMarkStep)
        return {start, 0};
    if (marks_.start != start) {
        marks_.start = start;
        marks_.points.assign(1, {start, 0});
    }
    auto& points = marks_.points;
    auto before = [pos, x](const Mark& m) { return m.pos <= pos && m.x <= x; };
    size_t k = static_cast<size_t>(std::partition_point(points.begin(), points.end(), before) - points.begin());
    if (k < points.size())
        return k == 0 ? Mark{start, 0} : points[k - 1];
    // Past the last mark: lay more up to pos.
    const SplitText text = buffer_.View();
    Mark m = points.back();
    for (size_t len = 1; m.pos < pos && m.x <= x; m.pos += len) {
        if (m.pos >= points.back().pos + kMarkStep)
            points.push_back(m);
        m.x += metrics_.Width(text.CharAt(m.pos, len), m.x);
    }
    return points.back();
}

float DisplayLines::XInRow(size_t row, size_t pos) const {
    const Mark from = MarkBefore(Start(row), pos, std::numeric_limits<float>::infinity());
    const SplitText text = buffer_.View();
    float x = from.x;
    for (size_t p = from.pos, len = 1; p < pos; p += len)
        x += metrics_.Width(text.CharAt(p, len), x);
    return x;
}

size_t DisplayLines::PositionAtX(size_t line, float x) const {
    size_t end = End(line);
    const Mark from = MarkBefore(Start(line), end, x);
    size_t p = from.pos;
    const SplitText text = buffer_.View();
    float at = from.x;
    for (size_t len = 1; p < end; p += len) {
        float w = metrics_.Width(text.CharAt(p, len), at);
        if (x < at + w / 2)
            break;
        at += w;
    }
    return p;
}

size_t DisplayLines::LongestLineBytes() const {
    size_t longest = 0;
    for (size_t i = 0, n = buffer_.LineCount(); i < n; ++i)
        longest = std::max(longest, buffer_.LineEnd(i) - buffer_.LineStart(i));
    return longest;
}

} // namespace qv
