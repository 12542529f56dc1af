/*
 * Tests how raw bytes are judged to be text or binary and which line format they get, and that the
 * bytes reach the stream unchanged. Each test feeds a byte string through ClassifyText with a
 * fresh FileState and scripted answers, then reads back the stream, the formats and the questions
 * asked. A plain byte loop, ClassifyByTheLoop, states the rules in their simplest form; fixed
 * examples pin the thresholds, and random texts compare the classifier with that loop. The names
 * shown for format values are checked last.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/scripted_prompts.h"
#include "textfile/messages.h"
#include "textfile/textfile.h"

namespace qv {
namespace {

using test::ScriptedPrompts;

// Built from pointer and size, so a zero byte in the stream does not cut the string short; the
// NulKept case depends on it.
std::string StreamText(const FileState& s) {
    return std::string(reinterpret_cast<const char*>(s.TextStream.Data()), s.TextStream.Size());
}

// The classifier as a plain byte-by-byte loop: the reference the fast one must match.
struct Reference {
    // 0 for LF, 1 for CR or no break at all, 2 for CR LF. Binary is never stored here: the tests
    // expect kLineBinary themselves when a question is due.
    int lineFormat = 0;
    bool text = false;
};

Reference ClassifyByTheLoop(const std::string& bytes) {
    long long S = 0, A = 0, LFs = 0, CRs = 0, breaks = 0, N = 0, total = 0, cur = 0;
    Reference r;
    const size_t length = bytes.size();
    for (size_t i = 0; i < length; ++i) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b == 32)
            ++S;
        else if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'))
            ++A;
        else if (b == 10)
            ++LFs;
        else if (b == 13)
            ++CRs;
        // A line's length joins total only when a break ends it, so characters after the last
        // break count in N but not in the average.
        if (b == 10 || b == 13) {
            ++breaks;
            total += cur;
            cur = 0;
            // CR LF is one break but raises both counters, so a pure CR LF file has LFs and CRs
            // above zero. Skipping the LF keeps it from counting as a second break.
            if (b == 13 && i + 1 < length && bytes[i + 1] == 10) {
                ++LFs;
                ++i;
            }
        } else {
            ++N;
            ++cur;
        }
    }
    // The divisor is one more than the breaks, so it is never zero. One line of 2000 characters
    // gives 2000 / 2 = 1000 with a break behind it, and 0 / 1 = 0 without one.
    long long avg = total / (breaks + 1);
    float score = 0;
    if (avg < 80)
        score = 0.2f;
    // More than a sixteenth of the characters must be spaces: of 1980, at least 124.
    if (S > (N >> 4))
        score = score + 0.2f;
    if (A > (N >> 1))
        score = score + 0.6f;
    // Short input is text whatever it holds, empty input included; this replaces the score rather
    // than adding to it.
    if (length < 1024)
        score = 1.0f;
    // The limit lies just above 0.2, so short lines alone or spaces alone do not make a text,
    // while both together (0.4) or letters and digits alone (0.6) do.
    r.text = score > 0.21f;
    r.lineFormat = LFs == 0 ? 1 : CRs == 0 ? 0 : 2;
    if (r.lineFormat == 2) { // of both kinds: the first break's
        const size_t at = bytes.find_first_of("\r\n");
        // For "a\r\r\nb" the first break is at 1 and a CR follows it, so the result is 1, though a
        // CR LF comes later.
        r.lineFormat = bytes[at] == '\n' ? 0 : at + 1 < length && bytes[at + 1] == '\n' ? 2 : 1;
    }
    return r;
}

bool Classify(FileState& s, ScriptedPrompts& p, const std::string& bytes) {
    return ClassifyText(s, p, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The two expected values part only where there is no break: the format is then kLineCR, but the
// break kind is kBreakCRLF.
struct LineCase {
    const char* name;
    std::string bytes;
    int lineFormat;
    int lineBreak; // the kind of the first break
};

class ClassifierLines : public ::testing::TestWithParam<LineCase> {};

// Each line break stays in the stream as it stands.
TEST_P(ClassifierLines, StreamAndLineFormat) {
    FileState s;
    ScriptedPrompts p;
    ASSERT_TRUE(Classify(s, p, GetParam().bytes));
    EXPECT_EQ(StreamText(s), GetParam().bytes);
    EXPECT_EQ(s.LineFormat, GetParam().lineFormat);
    EXPECT_EQ(s.LineBreak, GetParam().lineBreak);
    // These inputs are all under 1024 bytes, so they pass as text without a question, even the one
    // with a zero byte.
    EXPECT_TRUE(p.questions.empty());
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LineCase; failures then show the name instead of a dump of the object.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

// The names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, ClassifierLines,
                         ::testing::Values(LineCase{"CrLf", "a\r\nb", kLineCRLF, kBreakCRLF},
                                           LineCase{"Lf", "a\nb", kLineLF, kBreakLF},
                                           LineCase{"Cr", "a\rb", kLineCR, kBreakCR},
                                           LineCase{"NoBreak", "ab", kLineCR, kBreakCRLF},
                                           LineCase{"Empty", "", kLineCR, kBreakCRLF},
                                           LineCase{"OnePairElseLf", "a\nb\r\nc\nd", kLineLF, kBreakLF},
                                           LineCase{"LfThenCrIsTwoBreaks", "a\n\rb", kLineLF, kBreakLF},
                                           LineCase{"CrCrLf", "a\r\r\nb", kLineCR, kBreakCR},
                                           LineCase{"CrAtTheEnd", "a\r", kLineCR, kBreakCR},
                                           LineCase{"NulKept", std::string("a\0b\n", 4), kLineLF, kBreakLF}),
                         [](const auto& info) { return std::string(info.param.name); });

// The spaces come first in each line and dots fill the rest. Dots are neither spaces nor letters,
// so only line length and the share of spaces move the score.
std::string Lines(int count, int width, int spaces) {
    std::string line;
    for (int i = 0; i < width; ++i)
        line += i < spaces ? ' ' : '.';
    std::string all;
    for (int i = 0; i < count; ++i)
        all += line + "\n";
    return all;
}

// count lines, each of width characters: the character given, with every tenth a space.
std::string LinesOf(int count, int width, const std::string& character) {
    std::string line;
    // A width of 100 gives 90 characters and 10 spaces, enough for the space rule.
    for (int i = 0; i < width; ++i)
        line += i % 10 == 9 ? std::string(" ") : character;
    std::string all;
    for (int i = 0; i < count; ++i)
        all += line + "\n";
    return all;
}

TEST(Classifier, ThresholdExamples) {
    struct Case {
        const char* name;
        std::string bytes;
        bool asks;
    } cases[] = {
        {"2000 letters on one line", std::string(2000, 'x'), false},
        {"20 lines of 99 punctuation and 9 spaces: score 0.2", Lines(20, 99, 9), true},
        {"50 lines of 39 punctuation and 7 spaces: score 0.4", Lines(50, 39, 7), false},
        {"one line of 2000 punctuation and spaces: no break, avg 0", Lines(1, 2000, 200).substr(0, 2000), false},
        {"the same behind one break: avg 0 too", "\n" + Lines(1, 2000, 200).substr(0, 2000), false},
        {"the same before one break: avg 1000", Lines(1, 2000, 200), true},
        {"1023 zero bytes", std::string(1023, '\0'), false},
        {"1024 zero bytes", std::string(1024, '\0'), true},
        // UTF-8 is measured in characters, and letters of every script count: in bytes these
        // lines are twice or three times as long, and hold no ASCII letter.
        {"UTF-8: 20 lines of 100 Cyrillic letters and spaces", LinesOf(20, 100, "\xD0\xB4"), false},
        {"UTF-8: 20 lines of 100 ideographs and spaces", LinesOf(20, 100, "\xE4\xB8\xAD"), false},
        {"UTF-8: 20 lines of 60 arrows and spaces: 60 characters a line, score 0.4", LinesOf(20, 60, "\xE2\x86\x92"), false},
        {"UTF-8: 20 lines of 100 arrows and spaces are no letters: score 0.2", LinesOf(20, 100, "\xE2\x86\x92"), true},
        {"8-bit: 20 lines of 100 high bytes and spaces keep the byte rule", LinesOf(20, 100, "\xE4"), true},
    };
    for (const auto& c : cases) {
        FileState s;
        ScriptedPrompts p;
        if (c.asks)
            p.answers = {Answer::Yes};
        EXPECT_TRUE(Classify(s, p, c.bytes)) << c.name;
        EXPECT_EQ(p.questions.size(), c.asks ? 1u : 0u) << c.name;
        // The loop counts bytes, not UTF-8 characters, so only its line format is used here; its
        // verdict would be wrong for the Cyrillic lines.
        EXPECT_EQ(s.LineFormat, c.asks ? kLineBinary : ClassifyByTheLoop(c.bytes).lineFormat) << c.name;
    }
}

TEST(Classifier, BinaryQuestionAnswers) {
    const std::string binary(2000, '\x01');
    for (Answer a : {Answer::Yes, Answer::No, Answer::Cancel}) {
        FileState s;
        // Starts from another encoding to show that the binary verdict resets it to kEncAscii,
        // whichever answer follows.
        s.EncodingFormat = kEncUtf8;
        ScriptedPrompts p;
        p.answers = {a};
        bool loaded = Classify(s, p, binary);
        ASSERT_EQ(p.questions.size(), 1u);
        EXPECT_EQ(p.questions[0].kind, QuestionKind::Warning);
        EXPECT_EQ(p.questions[0].buttons, Buttons::YesNo);
        EXPECT_EQ(p.questions[0].text, msg::kAskBinary);
        EXPECT_EQ(p.log, (std::vector<std::string>{"ask", "events"}));
        EXPECT_EQ(s.EncodingFormat, kEncAscii);
        // Only No refuses the load; Cancel loads the bytes as binary just as Yes does.
        EXPECT_EQ(loaded, a != Answer::No);
        EXPECT_EQ(s.LineFormat, a == Answer::No ? kLineCRLF : kLineBinary);
    }
}

// The fast classifier against the plain loop, on random texts around every threshold.
TEST(Classifier, MatchesTheByteLoopOnRandomInput) {
    const char alphabet[] = {'a', 'Z', '5', ' ', '.', '\r', '\n', '\0', '\x80', '\xE9', '\t', '#'};
    uint32_t x = 2024;
    auto next = [&x] { return (x = x * 1664525 + 1013904223) >> 8; }; // low bits of an LCG repeat
    for (int round = 0; round < 400; ++round) {
        size_t length = next() % 3000;
        // Skew the mix per round so some texts look binary and some do not.
        uint32_t weights[sizeof alphabet];
        // No weight is zero, so every byte of the alphabet can turn up in any such round.
        for (auto& w : weights)
            w = 1 + next() % 20;
        uint32_t sum = 0;
        for (auto w : weights)
            sum += w;
        std::string bytes;
        if (round % 2) {
            // Lines around the average length of 80 that decides, with mixed breaks.
            const char* breaks[] = {"\r\n", "\n", "\r", "\n\r"};
            // At least 1024 bytes, so the rule for short input never decides these rounds.
            while (bytes.size() < length + 1024) {
                size_t width = 50 + round % 60 + next() % 40;
                // About 7 in 16 characters are spaces and 3 in 16 are letters: the space rule
                // holds, the letter rule does not, and the average line length settles the
                // verdict.
                for (size_t i = 0; i < width; ++i)
                    bytes += ". ,a"[next() % 4 == 0 ? 1 : next() % 4];
                bytes += breaks[next() % (round % 3 ? 1 : 4)];
            }
        } else {
            for (size_t i = 0; i < length; ++i) {
                uint32_t r = next() % sum;
                size_t k = 0;
                // r starts below the sum of the weights, so the loop stops before k passes the
                // last entry.
                while (r >= weights[k])
                    r -= weights[k++];
                bytes += alphabet[k];
            }
        }
        Reference ref = ClassifyByTheLoop(bytes);
        FileState s;
        ScriptedPrompts p;
        // Yes is scripted only where the loop says binary, so that the text still loads and its
        // stream can be compared.
        if (!ref.text)
            p.answers = {Answer::Yes};
        ASSERT_TRUE(Classify(s, p, bytes));
        ASSERT_EQ(StreamText(s), bytes) << "round " << round;
        ASSERT_EQ(p.questions.empty(), ref.text) << "round " << round;
        ASSERT_EQ(s.LineFormat, ref.text ? ref.lineFormat : kLineBinary) << "round " << round;
    }
}

TEST(Names, ForEveryValue) {
    EXPECT_STREQ(LineFormatName(0), "LF");
    EXPECT_STREQ(LineFormatName(2), "CR/LF");
    EXPECT_STREQ(LineFormatName(4), "Binary");
    EXPECT_STREQ(LineFormatName(5), "??");
    EXPECT_STREQ(LineFormatName(-1), "??");
    EXPECT_STREQ(EncodingFormatName(1), "UTF8");
    EXPECT_STREQ(EncodingFormatName(3), "UTF16LE");
    EXPECT_STREQ(EncodingFormatName(4), "ETXT");
    EXPECT_STREQ(EncodingFormatName(7), "age");
    EXPECT_STREQ(EncodingFormatName(8), "OpenPGP");
    EXPECT_STREQ(EncodingFormatName(9), "??");
}

} // namespace
} // namespace qv
