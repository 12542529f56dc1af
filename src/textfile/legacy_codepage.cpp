#include "textfile/legacy_codepage.h"

#include "buffers/big_buffer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include <iconv.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <openssl/crypto.h>

#include "buffers/big_buffer.h"
#include "buffers/wide_steps.h"
#include "textfile/charset.h"
#include "textfile/kept_bytes.h"
#include "textfile/unicode_case.h"

namespace qv {

namespace {

struct CodePageTable {
    int number;
    char16_t unit[256];
};

constexpr CodePageTable kTables[] = {
#include "textfile/codepage_tables.inc"
};

// The multi-byte code pages of the languages that used them, with the names users know them by.
struct MultiByte {
    int number;
    const char* name;
    const char* iconvName;
};
constexpr MultiByte kMultiByte[] = {
    {932, "SHIFT_JIS", "CP932"},
    {936, "GB18030", "GB18030"},
    {949, "CP949", "CP949"},
    {950, "BIG5", "CP950"},
};

// What a table holds for a byte the code page leaves undefined.
constexpr char16_t kUndefined = 0xFFFF;

// Each unit to its byte for the single-byte tables, built the first time a page encodes.
struct Reverse {
    std::once_flag built;
    std::array<uint8_t, 65536> byte{};
    std::array<uint64_t, 1024> has{}; // a bit for each unit the table holds
    // The byte of each code point below U+0800 (two bytes or fewer in UTF-8), kNone where the
    // page has none: the common letters of a legacy text, in one look.
    static constexpr uint16_t kNone = 0x100;
    std::array<uint16_t, 0x800> low{};
    // The same as rows of 64 by the first byte's five bits, for the wide steps below, in one
    // look: the byte, or where there is none a byte that no character of the row becomes (the
    // row's entry in rowNone).
    alignas(64) std::array<uint8_t, 0x800> lowMarked{};
    std::array<uint8_t, 32> rowNone{};
    bool Holds(char32_t c) const { return c < 65536 && (has[c >> 6] >> (c & 63) & 1); }
};

#if defined(__x86_64__)
// 64 bytes at a time where the processor has the instructions for it: a Cyrillic or Greek text
// alternates one-byte and two-byte characters at every word, and one character at a time the
// processor guesses wrong at each change (1.4 ns a byte, against 0.2-0.5 ns here, measured).
// From text[0], the longest stretch of up to 64 bytes of whole ASCII and two-byte characters
// (text[64] is read too); returns the bytes written to out (room for 64), the stretch's length
// in taken, 0 where it begins with any other character.
__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt"))) size_t
WideStep(const Reverse& r, const uint8_t* text, uint8_t* out, size_t& taken, size_t& missing, bool write) {
    const __m512i b = _mm512_loadu_si512(text);
    const __m512i next = _mm512_loadu_si512(text + 1);
    const uint64_t high = _mm512_movepi8_mask(b);
    const uint64_t second = _mm512_movepi8_mask(_mm512_slli_epi16(b, 1)) & high;
    const uint64_t third = _mm512_movepi8_mask(_mm512_slli_epi16(b, 2)) & second;
    const uint64_t cont = high & ~second, lead = second & ~third;
    // The first byte of no such character: a longer one's, or a continuation without its lead
    // (or a lead without its continuation, seen at the byte after it).
    const uint64_t bad = third | (cont ^ (lead << 1));
    size_t n = static_cast<size_t>(_tzcnt_u64(bad)); // 64 where none is
    if (n > 0 && (lead >> (n - 1) & 1))
        --n; // a lead whose continuation lies beyond
    taken = n;
    if (n == 0)
        return 0;
    const uint64_t in = _bzhi_u64(~uint64_t{0}, static_cast<unsigned>(n));
    uint64_t leads = lead & in, none = 0;
    const __m512i index = _mm512_and_si512(next, _mm512_set1_epi8(0x3F));
    __m512i res = b;
    while (leads) {
        const uint8_t l = text[_tzcnt_u64(leads)];
        const uint64_t these = _mm512_cmpeq_epi8_mask(b, _mm512_set1_epi8(static_cast<char>(l))) & leads;
        const size_t row = l & 0x1Fu;
        res = _mm512_mask_permutexvar_epi8(res, these, index,
                                           _mm512_loadu_si512(r.lowMarked.data() + (row << 6)));
        none |= _mm512_mask_cmpeq_epi8_mask(these, res, _mm512_set1_epi8(static_cast<char>(r.rowNone[row])));
        leads &= ~these;
    }
    missing += static_cast<size_t>(_mm_popcnt_u64(none));
    const uint64_t keep = ((~high | lead) & in) & ~none;
    if (write)
        _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, res));
    return static_cast<size_t>(_mm_popcnt_u64(keep));
}

// The same 32 bytes at a time with AVX2, which has neither a 64-entry look-up nor compression:
// a lead's row is looked up as four 16-entry ones, and the bytes kept are gathered eight at a
// time through a table of shuffles.
struct Gather8 {
    alignas(16) uint8_t order[256][8]{}; // for each mask of bytes kept, where they come from
    constexpr Gather8() {
        for (int m = 0; m < 256; ++m) {
            int k = 0;
            for (int b = 0; b < 8; ++b)
                if (m >> b & 1)
                    order[m][k++] = static_cast<uint8_t>(b);
            for (; k < 8; ++k)
                order[m][k] = 0x80;
        }
    }
};
constexpr Gather8 kGather8;

QV_AVX2_STEPS size_t Avx2Step(const Reverse& r, const uint8_t* text, uint8_t* out, size_t& taken,
                              size_t& missing, bool write) {
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + 1));
    const __m256i b2 = _mm256_add_epi8(b, b), b4 = _mm256_add_epi8(b2, b2);
    const uint32_t high = static_cast<uint32_t>(_mm256_movemask_epi8(b));
    const uint32_t second = static_cast<uint32_t>(_mm256_movemask_epi8(b2)) & high;
    const uint32_t third = static_cast<uint32_t>(_mm256_movemask_epi8(b4)) & second;
    const uint32_t cont = high & ~second, lead = second & ~third;
    const uint32_t bad = third | (cont ^ (lead << 1));
    size_t n = bad ? static_cast<size_t>(_tzcnt_u32(bad)) : 32;
    if (n > 0 && (lead >> (n - 1) & 1))
        --n; // a lead whose continuation lies beyond
    taken = n;
    if (n == 0)
        return 0;
    const uint32_t in = static_cast<uint32_t>(_bzhi_u64(~uint64_t{0}, static_cast<unsigned>(n)));
    uint32_t leads = lead & in, none = 0;
    const __m256i index = _mm256_and_si256(next, _mm256_set1_epi8(0x3F));
    __m256i res = b;
    while (leads) {
        const uint8_t l = text[_tzcnt_u32(leads)];
        const __m256i these = _mm256_cmpeq_epi8(b, _mm256_set1_epi8(static_cast<char>(l)));
        const size_t row = l & 0x1Fu;
        const __m256i looked = LookUp64(r.lowMarked.data() + (row << 6), index);
        res = _mm256_blendv_epi8(res, looked, these);
        const uint32_t theseMask = static_cast<uint32_t>(_mm256_movemask_epi8(these)) & leads;
        none |= theseMask & static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(
                                looked, _mm256_set1_epi8(static_cast<char>(r.rowNone[row])))));
        leads &= ~theseMask;
    }
    missing += static_cast<size_t>(_mm_popcnt_u32(none));
    const uint32_t keep = ((~high | lead) & in) & ~none;
    if (write) {
        alignas(32) uint8_t bytes[32];
        _mm256_store_si256(reinterpret_cast<__m256i*>(bytes), res);
        uint8_t* w = out;
        for (int g = 0; g < 4; ++g) {
            const unsigned m = keep >> (8 * g) & 0xFF;
            const __m128i group = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + 8 * g));
            const __m128i order = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kGather8.order[m]));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(w), _mm_shuffle_epi8(group, order));
            w += _mm_popcnt_u32(m);
        }
    }
    return static_cast<size_t>(_mm_popcnt_u32(keep));
}
#else
size_t WideStep(const Reverse&, const uint8_t*, uint8_t*, size_t& taken, size_t&, bool) {
    taken = 0;
    return 0;
}
size_t Avx2Step(const Reverse&, const uint8_t*, uint8_t*, size_t& taken, size_t&, bool) {
    taken = 0;
    return 0;
}
#endif

// The widest step the processor has, for a page that keeps ASCII as it is: 64 or 32 bytes, or
// 0 for one character at a time.
int StepWidth(bool keepsAscii) {
    return !keepsAscii ? 0 : HasWideSteps() ? 64 : HasAvx2Steps() ? 32 : 0;
}

// A step of that width from text, which has more than width bytes.
size_t Step(int width, const Reverse& r, const uint8_t* text, uint8_t* out, size_t& taken, size_t& missing,
            bool write) {
    return width == 64 ? WideStep(r, text, out, taken, missing, write)
                       : Avx2Step(r, text, out, taken, missing, write);
}

bool KeepsAscii(const char16_t* table) {
    for (char16_t b = 0; b < 0x80; ++b)
        if (table[b] != b)
            return false;
    return true;
}

std::mutex registryLock;

std::deque<LegacyCodePage>& Registry() {
    static std::deque<LegacyCodePage> pages = [] {
        std::deque<LegacyCodePage> p;
        for (const CodePageTable& t : kTables)
            p.emplace_back(t.number, "CP" + std::to_string(t.number), t.unit, std::string());
        for (const MultiByte& m : kMultiByte)
            p.emplace_back(m.number, m.name, nullptr, m.iconvName);
        return p;
    }();
    return pages;
}

std::deque<Reverse>& Reverses() {
    static std::deque<Reverse> r(std::size(kTables));
    return r;
}

const Reverse& ReverseOf(const char16_t* table) {
    size_t k = 0;
    while (kTables[k].unit != table)
        ++k;
    Reverse& r = Reverses()[k];
    std::call_once(r.built, [&r, table] {
        for (int b = 255; b >= 0; --b) {
            if (table[b] == kUndefined)
                continue;
            r.byte[table[b]] = static_cast<uint8_t>(b);
            r.has[table[b] >> 6] |= uint64_t{1} << (table[b] & 63);
        }
        for (char16_t c = 0; c < r.low.size(); ++c)
            r.low[c] = r.Holds(c) ? r.byte[c] : Reverse::kNone;
        for (size_t row = 0; row < r.rowNone.size(); ++row) {
            std::array<bool, 256> used{};
            for (size_t k = 0; k < 64; ++k)
                if (r.low[row * 64 + k] != Reverse::kNone)
                    used[r.low[row * 64 + k]] = true;
            const auto unused = std::find(used.begin(), used.end(), false); // 64 of 256 at most are used
            r.rowNone[row] = static_cast<uint8_t>(unused - used.begin());
            for (size_t k = 0; k < 64; ++k)
                r.lowMarked[row * 64 + k] = static_cast<uint8_t>(
                    r.low[row * 64 + k] == Reverse::kNone ? r.rowNone[row] : r.low[row * 64 + k]);
        }
    });
    return r;
}

const LegacyCodePage*& InForcePage() {
    static const LegacyCodePage* page = nullptr;
    return page;
}

class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok())
            iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    // Converts as much as it can; returns errno of the stop (0 when all input went).
    int Convert(const uint8_t*& in, size_t& inLeft, uint8_t*& out, size_t& outLeft) {
        char* i = reinterpret_cast<char*>(const_cast<uint8_t*>(in));
        char* o = reinterpret_cast<char*>(out);
        const size_t r = iconv(cd_, &i, &inLeft, &o, &outLeft);
        const int e = r == static_cast<size_t>(-1) ? errno : 0;
        in = reinterpret_cast<const uint8_t*>(i);
        out = reinterpret_cast<uint8_t*>(o);
        return e;
    }
    // Back to the initial state, as after a stop.
    void Reset() { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

private:
    iconv_t cd_;
};

// Characters from text + i up to end through iconv, appended to out; a character the code page
// lacks is left out and counted. i ends where the run ended: false when a character was cut off.
bool ConvertRun(Iconv& cd, const uint8_t* text, size_t end, size_t& i, std::string& out, size_t& missing) {
    const uint8_t* in = text + i;
    size_t left = end - i;
    uint8_t buf[4096];
    while (left > 0) {
        uint8_t* w = buf;
        size_t room = sizeof buf;
        const int e = cd.Convert(in, left, w, room);
        out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(w - buf));
        if (e == E2BIG || e == 0)
            continue;
        if (e == EILSEQ) {
            // A character this code page lacks: left out and counted.
            size_t n = 0;
            CodePointAt(in, left, n);
            n = std::max<size_t>(n, 1);
            in += n;
            left -= n;
            ++missing;
            continue;
        }
        i = static_cast<size_t>(in - text);
        OPENSSL_cleanse(buf, sizeof buf);
        return false; // cut off at the end
    }
    i = static_cast<size_t>(in - text);
    OPENSSL_cleanse(buf, sizeof buf); // it may have held a passphrase
    return true;
}

// The language part of a locale name: before '_', '.' or '@'.
std::string_view Language(std::string_view locale) { return locale.substr(0, locale.find_first_of("_.@")); }

} // namespace

LegacyCodePage::LegacyCodePage(int number, std::string name, const char16_t* table, std::string iconvName)
    : number_(number), name_(std::move(name)), table_(table), iconvName_(std::move(iconvName)) {
    if (table_)
        for (int b = 0; b < 256; ++b) {
            uint8_t* end = table_[b] == kUndefined ? PutByteUnit(static_cast<uint8_t>(b), utf8_[b] + 1)
                                                   : PutUtf8(table_[b], utf8_[b] + 1);
            utf8_[b][0] = static_cast<uint8_t>(end - (utf8_[b] + 1));
            letters_[b] = table_[b] != kUndefined && IsWordChar(table_[b]);
        }
}

const LegacyCodePage* LegacyCodePage::Find(std::string_view v) {
    if (v.empty())
        return nullptr;
    int n = 0;
    bool digits = v.size() <= 5;
    for (char c : v) {
        digits = digits && c >= '0' && c <= '9';
        if (digits) // a long name must not overflow the number
            n = n * 10 + (c - '0');
    }
    std::string upper(v);
    for (char& c : upper)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    std::lock_guard<std::mutex> hold(registryLock);
    for (const LegacyCodePage& p : Registry())
        if ((digits && p.number_ == n) || p.name_ == upper || (!p.iconvName_.empty() && p.iconvName_ == upper))
            return &p;
    if (digits)
        return nullptr;
    // Any other name iconv converts both ways.
    Iconv to("UTF-8", upper.c_str()), from(upper.c_str(), "UTF-8");
    if (!to.ok() || !from.ok())
        return nullptr;
    return &Registry().emplace_back(0, upper, nullptr, upper);
}

const LegacyCodePage& LegacyCodePage::Western() { return *Find("1252"); }

const LegacyCodePage& LegacyCodePage::InForce() {
    const LegacyCodePage* p = InForcePage();
    return p ? *p : Western();
}

void LegacyCodePage::SetInForce(const LegacyCodePage& page) { InForcePage() = &page; }

const LegacyCodePage& LegacyCodePage::Choose(const char* quillvaneCodePage, const char* lcAll, const char* lcCtype,
                                             const char* lang) {
    if (quillvaneCodePage && *quillvaneCodePage)
        if (const LegacyCodePage* p = Find(quillvaneCodePage))
            return *p;
    std::string_view locale;
    for (const char* v : {lcAll, lcCtype, lang})
        if (v && *v) {
            locale = v;
            break;
        }
    static constexpr struct {
        int page;
        std::string_view languages[11];
    } kByLanguage[] = {
        {1250, {"cs", "hu", "pl", "ro", "sk", "sl", "hr", "bs", "sq"}},
        {1251, {"ru", "uk", "be", "bg", "mk", "sr", "kk", "ky", "mn", "tg", "tt"}},
        {1253, {"el"}},
        {1254, {"tr", "az"}},
        {1255, {"he"}},
        {1256, {"ar", "fa", "ur"}},
        {1257, {"et", "lv", "lt"}},
        {1258, {"vi"}},
        {874, {"th"}},
        {932, {"ja"}},
        {949, {"ko"}},
    };
    const std::string_view language = Language(locale);
    int number = 1252;
    if (language == "zh") {
        // Traditional Chinese where it is written so; simplified elsewhere.
        const std::string_view region = locale.substr(language.size());
        number = region.starts_with("_TW") || region.starts_with("_HK") || region.starts_with("_MO") ? 950 : 936;
    } else if (!language.empty()) {
        for (const auto& entry : kByLanguage)
            for (std::string_view l : entry.languages)
                if (!l.empty() && l == language)
                    number = entry.page;
    }
    const LegacyCodePage* p = Find(std::to_string(number));
    return p ? *p : Western();
}

namespace {

// Whether the decoded text encodes back to exactly the bytes it came from.
bool EncodesBackTo(const LegacyCodePage& page, const uint8_t* text, size_t size, const uint8_t* in,
                   size_t length) {
    std::string back;
    size_t done = 0, pos = 0;
    constexpr size_t kSlice = 1u << 20;
    while (done < size) {
        const size_t end = std::min(size, done + kSlice);
        size_t used = 0;
        back.clear();
        page.Encode(text + done, end - done, back, &used);
        if (used == 0 || back.size() > length - pos || std::memcmp(back.data(), in + pos, back.size()) != 0)
            return false;
        pos += back.size();
        done += used;
    }
    return pos == length;
}

// One character at in, written at w, when it encodes back (through back) to the bytes it came
// from: the bytes it took, or 0.
size_t DecodeOneChecked(Iconv& cd, Iconv& back, const uint8_t* in, size_t left, uint8_t*& w) {
    // The shortest input that gives a character, as long as it encodes back to the same bytes.
    for (size_t n = 1; n <= std::min<size_t>(left, 4); ++n) {
        cd.Reset();
        const uint8_t* p = in;
        size_t inLeft = n;
        uint8_t buf[16];
        uint8_t* o = buf;
        size_t outLeft = sizeof buf;
        const int e = cd.Convert(p, inLeft, o, outLeft);
        if (e == EINVAL)
            continue; // not a whole character yet
        if (e != 0 || o == buf)
            return 0;
        back.Reset();
        const uint8_t* q = buf;
        size_t qLeft = static_cast<size_t>(o - buf);
        uint8_t again[16];
        uint8_t* a = again;
        size_t aLeft = sizeof again;
        if (back.Convert(q, qLeft, a, aLeft) != 0 || static_cast<size_t>(a - again) != n ||
            std::memcmp(again, in, n) != 0)
            return 0;
        std::memcpy(w, buf, static_cast<size_t>(o - buf));
        w += o - buf;
        return n;
    }
    return 0;
}

} // namespace

bool LegacyCodePage::Decode(const uint8_t* in, size_t length, ByteBlock& out, size_t& size, bool* noMemory) const {
    size = 0;
    if (noMemory)
        *noMemory = false;
    auto fail = [&](bool memory) {
        out.Free();
        size = 0;
        if (noMemory)
            *noMemory = memory;
        return false;
    };
    if (table_) {
        // Measured first, so that a large text is allocated once; both measuring and writing
        // go in two halves at once, the second half written where the first one's UTF-8 ends.
        constexpr size_t kTwoThreads = 8u << 20;
        size_t sums[2] = {0, 0};
        InTwoHalves(length, kTwoThreads, [&](size_t from, size_t to) {
            size_t total = 0;
            for (size_t i = from; i < to; ++i)
                total += utf8_[in[i]][0];
            sums[from == 0 ? 0 : 1] = total;
        });
        const size_t total = sums[0] + sums[1];
        if (!out.Grow(total + 4, 0)) // each character is copied as four bytes
            return fail(true);
        out.Prefault(0, total);
        uint8_t* const data = out.data();
        InTwoHalves(length, kTwoThreads, [&](size_t from, size_t to) {
            uint8_t* w = data + (from == 0 ? 0 : sums[0]);
            // Four bytes a character while they stay inside this half's room (the block has
            // four to spare at its end); the last few exactly, or they would overwrite the
            // other half's first characters.
            uint8_t* const end = data + (from == 0 ? sums[0] : total + 4);
            size_t i = from;
            for (; i < to && end - w >= 4; ++i) {
                const uint8_t* u = utf8_[in[i]];
                std::memcpy(w, u + 1, 4); // the table's row has room; only u[0] bytes count
                w += u[0];
            }
            for (; i < to; ++i) {
                const uint8_t* u = utf8_[in[i]];
                std::memcpy(w, u + 1, u[0]);
                w += u[0];
            }
        });
        size = total;
        return true;
    }
    // iconv reads what it can; a byte it cannot read is kept as a unit and reading goes on
    // behind it. Only a decoding that encodes back to the same bytes keeps the file as it was:
    // each slice is checked so, and one that does not (a code page that gives two byte
    // sequences one character) is read again a character at a time, each checked.
    Iconv cd("UTF-8", iconvName_.c_str()), one("UTF-8", iconvName_.c_str()), back(iconvName_.c_str(), "UTF-8");
    if (!cd.ok() || !one.ok() || !back.ok())
        return fail(false);
    if (!out.Grow(length + length / 2 + 64, 0))
        return fail(true);
    auto room = [&](size_t n) {
        return out.capacity() - size >= n || out.Grow(out.capacity() + out.capacity() / 2 + n, size);
    };
    constexpr size_t kSlice = 1u << 20;
    for (size_t pos = 0; pos < length;) {
        const size_t sliceEnd = std::min(length, pos + kSlice);
        const size_t start = size;
        const uint8_t* i = in + pos;
        size_t left = sliceEnd - pos;
        while (left > 0) {
            uint8_t* w = out.data() + size;
            size_t free = out.capacity() - size;
            const int e = cd.Convert(i, left, w, free);
            size = static_cast<size_t>(w - out.data());
            if (e == E2BIG) {
                if (!room(out.capacity() / 2 + 64))
                    return fail(true);
            } else if (e == EINVAL && sliceEnd < length) {
                break; // a character the slice cuts: the next slice begins with it
            } else if (e != 0) {
                if (!room(4))
                    return fail(true);
                size = static_cast<size_t>(PutByteUnit(*i++, out.data() + size) - out.data());
                --left;
                cd.Reset();
            }
        }
        const size_t taken = static_cast<size_t>(i - (in + pos));
        if (!EncodesBackTo(*this, out.data() + start, size - start, in + pos, taken)) {
            size = start;
            for (size_t p = pos; p < pos + taken;) {
                if (!room(16))
                    return fail(true);
                uint8_t* w = out.data() + size;
                size_t used = DecodeOneChecked(one, back, in + p, pos + taken - p, w);
                if (used == 0) {
                    w = PutByteUnit(in[p], w);
                    used = 1;
                }
                size = static_cast<size_t>(w - out.data());
                p += used;
            }
        }
        pos += taken;
        cd.Reset();
    }
    return true;
}

bool LegacyCodePage::Decode(std::string_view in, std::string& out) const {
    ByteBlock block;
    size_t size = 0;
    if (!Decode(reinterpret_cast<const uint8_t*>(in.data()), in.size(), block, size))
        return false;
    out.assign(reinterpret_cast<const char*>(block.data()), size);
    return true;
}

size_t LegacyCodePage::EncodeInto(const uint8_t* text, size_t length, uint8_t* out, size_t* used,
                                  size_t* lost) const {
    // Runs of ASCII are copied whole where the page keeps it.
    size_t missing = 0, i = 0;
    const Reverse& r = ReverseOf(table_);
    const bool asciiAsIs = KeepsAscii(table_);
    uint8_t* w = out;
    const int width = StepWidth(asciiAsIs);
    while (i < length) {
        if (width && length - i > static_cast<size_t>(width)) {
            size_t taken = 0;
            w += Step(width, r, text + i, w, taken, missing, true);
            i += taken;
            if (taken)
                continue;
        }
        const uint8_t b = text[i];
        if (b < 0x80 && asciiAsIs) {
            size_t j = i + 1;
            while (j < length && text[j] < 0x80)
                ++j;
            std::memcpy(w, text + i, j - i);
            w += j - i;
            i = j;
            continue;
        }
        if (b < 0x80 && table_[b] == b) {
            *w++ = b;
            ++i;
            continue;
        }
        if (b >= 0xC0 && b < 0xE0 && i + 1 < length) {
            const uint16_t e = r.low[(b & 0x1Fu) << 6 | (text[i + 1] & 0x3Fu)];
            if (e != Reverse::kNone)
                *w++ = static_cast<uint8_t>(e);
            else
                ++missing;
            i += 2;
            continue;
        }
        uint8_t byte;
        if (b == 0xF4 && ByteUnitAt(text + i, length - i, byte)) {
            *w++ = byte;
            i += 4;
            continue;
        }
        size_t n = 0;
        const char32_t c = CodePointAt(text + i, length - i, n);
        if (n == 0)
            break;
        i += n;
        if (r.Holds(c))
            *w++ = r.byte[c];
        else
            ++missing;
    }
    if (used)
        *used = i;
    if (lost)
        *lost = missing;
    return static_cast<size_t>(w - out);
}

void LegacyCodePage::Encode(const uint8_t* text, size_t length, std::string& out, size_t* used, size_t* lost) const {
    size_t missing = 0, i = 0;
    if (table_) {
        // Into room made once: a character never takes more bytes in a code page than in UTF-8.
        const size_t start = out.size();
        out.resize(start + length);
        const size_t n =
            EncodeInto(text, length, reinterpret_cast<uint8_t*>(out.data()) + start, &i, &missing);
        out.resize(start + n);
    } else {
        // Runs of characters through iconv; the units between them by hand.
        Iconv cd(iconvName_.c_str(), "UTF-8");
        while (cd.ok() && i < length) {
            size_t unit = i, n = 0;
            while (unit < length && ((text[unit] != 0xF4 && text[unit] != 0xED) ||
                                     (n = UnitAt(text + unit, length - unit)) == 0))
                ++unit;
            if (!ConvertRun(cd, text, unit, i, out, missing) || unit == length)
                break; // the end, or a character cut off before it
            uint8_t byte;
            if (ByteUnitAt(text + unit, n, byte))
                out += static_cast<char>(byte);
            else
                ++missing; // no code page but UTF-16 holds a lone surrogate
            i = unit + n;
            cd.Reset();
        }
    }
    if (used)
        *used = i;
    if (lost)
        *lost = missing;
}

size_t LegacyCodePage::CountUnstorable(const SplitText& text) const {
    // A slice at a time, each beginning on a character's first byte.
    constexpr size_t kSlice = 1u << 20;
    const size_t length = text.Length();
    if (table_) {
        // Slices on two cores: a save asks this of the whole text before it writes a byte.
        const Reverse& r = ReverseOf(table_);
        const int width = StepWidth(KeepsAscii(table_));
        const size_t slices = (length + kSlice - 1) / kSlice;
        auto boundary = [&text, length](size_t k) {
            return k * kSlice >= length ? length : text.SliceEnd(k * kSlice, 0);
        };
        std::atomic<size_t> lost{0};
        OnTwoCores(slices, 8, [&](auto&& take) {
            std::vector<uint8_t> joined;
            size_t mine = 0;
            for (size_t k; take(k);) {
                const size_t from = boundary(k), to = boundary(k + 1);
                if (joined.size() < to - from)
                    joined.resize(to - from);
                const uint8_t* p = text.Slice(from, to, joined.data());
                for (size_t i = 0, n = to - from; i < n;) {
                    if (width && n - i > static_cast<size_t>(width)) {
                        size_t taken = 0;
                        Step(width, r, p + i, nullptr, taken, mine, false);
                        i += taken;
                        if (taken)
                            continue;
                    }
                    if (p[i] < 0x80) {
                        ++i;
                        continue;
                    }
                    if (p[i] < 0xE0 && i + 1 < n) {
                        mine += r.low[(p[i] & 0x1Fu) << 6 | (p[i + 1] & 0x3Fu)] == Reverse::kNone;
                        i += 2;
                        continue;
                    }
                    size_t len = 0;
                    const char32_t c = CodePointAt(p + i, n - i, len);
                    if (len == 0)
                        break;
                    mine += !r.Holds(c) && c < kByteUnitBase; // a byte unit is its byte again
                    i += len;
                }
            }
            OPENSSL_cleanse(joined.data(), joined.size()); // the text may be a secret's
            lost += mine;
        });
        return lost;
    }
    size_t lost = 0;
    std::string sink;
    std::vector<uint8_t> joined(std::min(length, kSlice + 4));
    for (size_t done = 0; done < length;) {
        const size_t end = text.SliceEnd(done, kSlice);
        const uint8_t* p = text.Slice(done, end, joined.data());
        size_t missing = 0;
        OPENSSL_cleanse(sink.data(), sink.size());
        sink.clear();
        Encode(p, end - done, sink, nullptr, &missing);
        lost += missing;
        done = end;
    }
    OPENSSL_cleanse(sink.data(), sink.size());
    OPENSSL_cleanse(joined.data(), joined.size());
    return lost;
}

} // namespace qv
