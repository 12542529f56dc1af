#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "text/text_buffer.h"
#include "support/short_of_memory.h"
#include "test_util.h"
#include "textfile/file_state.h"
#include "textfile/text_encoder.h"

namespace qv {
namespace {

using namespace std::string_literals;

TextBuffer& With(TextBuffer& b, const std::string& text, size_t caret) {
    b.SetText(text, kBreakCRLF);
    b.SetSelection(caret, caret);
    return b;
}

TEST(TextBuffer, SettingTheTextNormalisesBreaksAndKeepsNul) {
    struct {
        std::string in, out;
    } cases[] = {
        {"a\rb\nc\r\nd", "a\r\nb\r\nc\r\nd"},
        {"\n\r", "\r\n\r\n"}, // LF then CR: two breaks
        {"\r\r\n\n", "\r\n\r\n\r\n"},
        {"a\rb\r\nc\nd\r", "a\r\nb\r\nc\r\nd\r\n"},
        {"ab\0cd"s, "ab\0cd"s},
        {"\0x\r"s, "\0x\r\n"s},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"", ""},
    };
    for (const auto& c : cases) {
        // From a string, and taken over from a block as a loaded file is.
        for (bool fromBlock : {false, true}) {
            TextBuffer b;
            b.ReplaceSelection("dirty", true);
            if (fromBlock) {
                ByteBlock block;
                ASSERT_TRUE(block.Grow(c.in.size() + 1, 0));
                std::memcpy(block.data(), c.in.data(), c.in.size());
                ASSERT_TRUE(b.SetText(std::move(block), c.in.size(), kBreakCRLF));
            } else {
                b.SetText(c.in, kBreakCRLF);
            }
            EXPECT_EQ(b.Text(), c.out);
            EXPECT_EQ(b.Caret(), 0u);
            EXPECT_FALSE(b.Modified());
            EXPECT_FALSE(b.CanUndo());
            EXPECT_EQ(b.LineCount(), static_cast<size_t>(std::count(c.out.begin(), c.out.end(), '\n')) + 1);
        }
    }
}

TEST(TextBuffer, TakesOverABlockAndWidensItInPlace) {
    std::string text = "line one\nline two\rthree\r\nfour\n\n";
    ByteBlock block;
    ASSERT_TRUE(block.Grow(text.size(), 0));
    std::memcpy(block.data(), text.data(), text.size());
    TextBuffer b;
    ASSERT_TRUE(b.SetText(std::move(block), text.size(), kBreakCRLF));
    EXPECT_EQ(b.Text(), "line one\r\nline two\r\nthree\r\nfour\r\n\r\n");
    EXPECT_EQ(b.LineCount(), 6u);
    EXPECT_EQ(b.LineText(2), "three");
}

// Long texts dense with breaks of every kind, pairs straddling the 64-byte blocks the break
// search works in: taken over from a block, they must read as the plain normalisation does,
// with a line start after every CR LF.
TEST(TextBuffer, TakingOverABlockAgreesWithThePlainNormalisation) {
    std::mt19937 rng(64);
    for (int round = 0; round < 300; ++round) {
        std::string in(rng() % 400, 'x');
        for (char& c : in)
            c = "ab\r\n\r\n "[rng() % (round % 2 ? 7 : 3)];
        ByteBlock block;
        ASSERT_TRUE(block.Grow(in.size() + 1, 0));
        std::memcpy(block.data(), in.data(), in.size());
        TextBuffer b;
        ASSERT_TRUE(b.SetText(std::move(block), in.size(), kBreakCRLF));
        const std::string out = TextBuffer::Normalize(in);
        ASSERT_EQ(b.Text(), out) << "round " << round;
        size_t line = 1;
        for (size_t at = out.find("\r\n"); at != std::string::npos; at = out.find("\r\n", at + 2))
            ASSERT_EQ(b.LineStart(line++), at + 2) << "round " << round;
        ASSERT_EQ(b.LineCount(), line) << "round " << round;
    }
}

TEST(TextBuffer, LinesAndLineIndex) {
    TextBuffer b;
    With(b, "ab\r\ncd\r\n", 5);
    EXPECT_EQ(b.LineCount(), 3u);
    EXPECT_EQ(b.LineIndex(0), 0);
    EXPECT_EQ(b.LineIndex(1), 4);
    EXPECT_EQ(b.LineIndex(2), 8); // the empty last line after a closing break
    EXPECT_EQ(b.LineIndex(3), -1);
    EXPECT_EQ(b.LineIndex(-1), 4); // the caret's line
    EXPECT_EQ(b.LineIndex(-2), -1);
    EXPECT_EQ(b.LineFromPosition(3), 0u);
    EXPECT_EQ(b.LineFromPosition(4), 1u);
    EXPECT_EQ(b.LineEnd(0), 2u);
    EXPECT_EQ(b.LineText(1), "cd");
}

TEST(TextBuffer, NoPositionInsideACrLf) {
    TextBuffer b;
    With(b, "ab\r\ncd", 3);
    EXPECT_EQ(b.Caret(), 2u);
    b.SetSelection(0, 3);
    EXPECT_EQ(b.SelectedText(), "ab");
}

TEST(TextBuffer, DeleteAndBackspaceTakeACrLfAsOne) {
    TextBuffer b;
    With(b, "ab\r\ncd", 2).DeleteForward();
    EXPECT_EQ(b.Text(), "abcd");
    With(b, "ab\r\ncd", 4).DeleteBackward();
    EXPECT_EQ(b.Text(), "abcd");
    EXPECT_EQ(b.Caret(), 2u);
    With(b, "ab", 2).DeleteForward(); // at the end: nothing
    EXPECT_EQ(b.Text(), "ab");
    EXPECT_FALSE(b.Modified());
}

TEST(TextBuffer, SelectionOperations) {
    TextBuffer b;
    With(b, "hello world", 6);
    b.SetSelLength(5);
    EXPECT_EQ(b.SelectedText(), "world");
    EXPECT_EQ(b.Caret(), 11u);
    b.SetSelLength(100);
    EXPECT_EQ(b.SelLength(), 5u);
    b.SetSelection(8, 2);
    b.SetSelStart(-1); // removes the selection, the caret stays
    EXPECT_EQ(b.SelLength(), 0u);
    EXPECT_EQ(b.Caret(), 2u);
    b.SelectAll();
    EXPECT_EQ(b.SelectedText(), "hello world");
}

TEST(TextBuffer, UndoGoesBackStepByStepAndRedoComesForward) {
    TextBuffer b;
    With(b, "x", 1);
    for (char c : std::string("abc"))
        b.ReplaceSelection(std::string(1, c), true, TextBuffer::EditKind::Typing);
    b.SetSelection(0, 1);
    b.ReplaceSelection("Y", true);
    b.SetSelection(4, 4);
    b.DeleteBackward();
    EXPECT_EQ(b.Text(), "Yab");
    const char* back[] = {"Yabc", "xabc", "x"};
    for (const char* t : back) {
        ASSERT_TRUE(b.CanUndo());
        b.Undo();
        EXPECT_EQ(b.Text(), t);
    }
    EXPECT_FALSE(b.CanUndo());
    EXPECT_EQ(b.SelectedText(), "") << "the typed run taken back restores nothing";
    const char* forward[] = {"xabc", "Yabc", "Yab"};
    for (const char* t : forward) {
        ASSERT_TRUE(b.CanRedo());
        b.Redo();
        EXPECT_EQ(b.Text(), t);
        EXPECT_EQ(b.SelLength(), 0u);
    }
    EXPECT_FALSE(b.CanRedo());

    // Undo selects what it restores; a new edit ends what could be redone, and typing after an
    // undo starts a step of its own.
    b.Undo();
    EXPECT_EQ(b.SelectedText(), "c");
    b.Undo();
    EXPECT_EQ(b.SelectedText(), "x");
    b.SetSelection(4, 4);
    b.ReplaceSelection("d", true, TextBuffer::EditKind::Typing);
    EXPECT_FALSE(b.CanRedo());
    b.Undo();
    EXPECT_EQ(b.Text(), "xabc");

    // Backspacing inside a run of typing shortens it; a run of Backspace is one edit too.
    With(b, "", 0);
    for (char c : std::string("abcd"))
        b.ReplaceSelection(std::string(1, c), true, TextBuffer::EditKind::Typing);
    b.DeleteBackward();
    b.Undo();
    EXPECT_EQ(b.Text(), "");
    With(b, "12345", 5);
    b.DeleteBackward();
    b.DeleteBackward();
    b.Undo();
    EXPECT_EQ(b.Text(), "12345");
}

// An insertion the memory cannot take changes nothing: not the text, not the caret, not the
// history, and Undo still takes back the edit before it.
TEST(TextBuffer, AnInsertionWithoutMemoryChangesNothing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__has_feature)
#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
    GTEST_SKIP() << "the sanitizers' shadow memory needs all of the address space";
#endif
#endif
    TextBuffer b;
    b.SetText("hello world", kBreakCRLF);
    b.SetSelection(5, 5);
    ASSERT_TRUE(b.ReplaceSelection("!", true, TextBuffer::EditKind::Typing));
    const std::string big(size_t{256} << 20, 'x');
    bool inserted = true, pasted = true;
    ASSERT_TRUE(test::WithAddressSpaceLeft(size_t{64} << 20, [&] {
        inserted = b.ReplaceSelection(big, true, TextBuffer::EditKind::Typing);
        pasted = b.ReplaceSelection(big, true);
    }));
    EXPECT_FALSE(inserted);
    EXPECT_FALSE(pasted);
    EXPECT_EQ(b.Text(), "hello! world");
    EXPECT_EQ(b.SelStart(), 6u);
    EXPECT_EQ(b.SelLength(), 0u);
    ASSERT_TRUE(b.CanUndo());
    b.Undo();
    EXPECT_EQ(b.Text(), "hello world");
    EXPECT_FALSE(b.CanUndo());
}

TEST(TextBuffer, HistoryDropsItsOldestStepsBeyondItsBudget) {
    TextBuffer b;
    With(b, "", 0);
    b.SetUndoBudget(3000);
    const std::string big(1000, 'q');
    for (int i = 0; i < 4; ++i) {
        b.SetSelection(b.Length(), b.Length());
        b.ReplaceSelection(big, true);
    }
    int steps = 0;
    while (b.CanUndo()) {
        b.Undo();
        ++steps;
    }
    EXPECT_EQ(steps, 3) << "each step holds a third of the budget";
    EXPECT_EQ(b.Length(), big.size());
    // A step larger than the whole budget is not kept at all.
    b.ReplaceSelection(std::string(3001, 'r'), true);
    EXPECT_FALSE(b.CanUndo());
}

TEST(TextBuffer, NotUndoableReplaceEmptiesTheRecordAndSetsModified) {
    TextBuffer b;
    With(b, "abc", 1);
    b.ReplaceSelection("X", true, TextBuffer::EditKind::Typing);
    ASSERT_TRUE(b.CanUndo());
    b.SetSelection(0, 2);
    b.ReplaceSelection("date\ntime", false);
    EXPECT_EQ(b.Text(), "date\r\ntimebc");
    EXPECT_FALSE(b.CanUndo());
    EXPECT_TRUE(b.Modified());
    EXPECT_EQ(b.Caret(), 10u);
    EXPECT_EQ(b.SelLength(), 0u);
    b.Undo(); // nothing to undo
    EXPECT_EQ(b.Text(), "date\r\ntimebc");
}

// Undo and Redo back to the text last saved make it unmodified again, wherever in the history
// the save was; an edit that joined the saved step, a trimmed history and a new branch never do.
TEST(TextBuffer, UndoBackToTheSavedTextIsUnmodified) {
    using K = TextBuffer::EditKind;
    TextBuffer b;
    With(b, "", 0);
    b.ReplaceSelection("ab", true, K::Other);
    b.ReplaceSelection("c", true, K::Other);
    b.SetModified(false); // saved as "abc"
    b.Undo();
    EXPECT_TRUE(b.Modified());
    b.Redo();
    EXPECT_FALSE(b.Modified()) << "back at the saved text";
    b.ReplaceSelection("d", true, K::Other);
    b.Undo();
    EXPECT_FALSE(b.Modified());

    With(b, "", 0);
    EXPECT_FALSE(b.Modified()) << "a new text is the saved one";
    b.ReplaceSelection("x", true, K::Typing);
    b.Undo();
    EXPECT_FALSE(b.Modified()) << "all undone: the loaded text again";
    b.Redo();
    b.ReplaceSelection("x", true, K::Typing);
    b.SetModified(false);                     // saved as "xx"
    b.ReplaceSelection("y", true, K::Typing); // joins the saved step
    b.Undo();
    EXPECT_EQ(b.Text(), "x");
    EXPECT_TRUE(b.Modified());
    b.Redo();
    EXPECT_EQ(b.Text(), "xxy");
    EXPECT_TRUE(b.Modified()) << "the joined step is not the saved text";

    With(b, "", 0);
    b.SetUndoBudget(2);
    b.ReplaceSelection("ab", true, K::Other);
    b.ReplaceSelection("cd", true, K::Other); // the first step is trimmed away
    b.Undo();
    EXPECT_FALSE(b.CanUndo());
    EXPECT_EQ(b.Text(), "ab");
    EXPECT_TRUE(b.Modified()) << "a history cut short never reaches the saved text";
}

// A format change is a step of its own: Undo hands the format before it back and gives each break
// its own kind again; Redo does both again.
TEST(TextBuffer, FormatChangesAreUndoableSteps) {
    TextBuffer b;
    b.SetText("a\nb\r\nc\rd", kBreakLF);
    b.SetModified(false);
    std::vector<std::string> heard;
    b.SetFormatListener([&heard](const std::string& f) { heard.push_back(f); });
    auto kinds = [&b] {
        std::vector<int> k;
        for (size_t i = 0; i + 1 < b.LineCount(); ++i)
            k.push_back(b.KindOf(i));
        return k;
    };
    const std::vector<int> before = kinds();
    ASSERT_EQ(b.OwnKinds(), 2u);
    ASSERT_TRUE(b.ChangeFormat("LF", "CR", true));
    EXPECT_EQ(heard, std::vector<std::string>{"CR"});
    EXPECT_EQ(b.OwnKinds(), 0u) << "every break takes the document's kind";
    EXPECT_TRUE(b.Modified());
    b.Undo();
    EXPECT_EQ(heard.back(), "LF");
    EXPECT_EQ(kinds(), before);
    EXPECT_EQ(b.OwnKinds(), 2u);
    EXPECT_FALSE(b.Modified());
    b.Redo();
    EXPECT_EQ(heard.back(), "CR");
    EXPECT_EQ(b.OwnKinds(), 0u);
    EXPECT_EQ(b.Text(), "a\r\nb\r\nc\r\nd") << "the text itself never changes";
    ASSERT_TRUE(b.ChangeFormat("UTF8N", "UTF16LE", false));
    b.Undo();
    EXPECT_EQ(heard.back(), "UTF8N");
    EXPECT_EQ(b.OwnKinds(), 0u) << "an encoding change leaves the breaks";
}

TEST(TextBuffer, ListenerHearsEveryChange) {
    TextBuffer b;
    std::vector<TextBuffer::Change> heard;
    b.SetListener([&](const TextBuffer::Change& c) { heard.push_back(c); });
    b.SetText("abc", kBreakCRLF);
    b.SetSelection(1, 2);
    b.ReplaceSelection("XYZ", true);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_TRUE(heard[0].whole);
    EXPECT_EQ(heard[1].position, 1u);
    EXPECT_EQ(heard[1].removed, 1u);
    EXPECT_EQ(heard[1].inserted, 3u);
}

// The kind of each break of a text, in order; -1 for the document's own.
std::vector<int> KindsOf(const std::string& raw, int documentKind) {
    std::vector<int> kinds;
    for (size_t i = 0; i < raw.size(); ++i) {
        int kind = -2;
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')
            kind = kBreakCRLF, ++i;
        else if (raw[i] == '\r')
            kind = kBreakCR;
        else if (raw[i] == '\n')
            kind = kBreakLF;
        if (kind != -2)
            kinds.push_back(kind == documentKind ? -1 : kind);
    }
    return kinds;
}

size_t BreaksIn(const std::string& text, size_t from, size_t to) {
    return static_cast<size_t>(
        std::count(text.begin() + static_cast<long>(from), text.begin() + static_cast<long>(to), '\n'));
}

// The buffer's text as a file gets it: each break in its kind.
std::string AsSaved(const TextBuffer& b, int documentKind) {
    TextEncoder encoder(b.View(), kEncUtf8N, nullptr, documentKind);
    std::string out;
    size_t n = 0;
    while (const uint8_t* piece = encoder.Next(n))
        out.append(reinterpret_cast<const char*>(piece), n);
    return out;
}

// A plain model: the text as a std::string, the kinds of its breaks beside it, and the history as
// snapshots of both, against the gap buffer with its tagged line index and diff-based history.
struct Model {
    struct Snapshot {
        std::string text;
        std::vector<int> kinds;
    };
    std::string text;
    std::vector<int> kinds;
    std::vector<Snapshot> undo, redo; // the text before each step, and after each undone one
    enum Run { None, Typing, Back, Fwd } run = None;
    size_t runEnd = 0; // where the next edit must be to continue the run
    size_t runStart = 0;
    size_t runTyped = 0;

    void Edit(size_t from, size_t to, const std::string& ins, Run kind, bool continues) {
        if (!continues) {
            undo.push_back({text, kinds});
            runTyped = 0;
        }
        redo.clear();
        run = kind;
        Replace(from, to, ins);
    }
    // A typed or pasted text's breaks take the document's kind.
    void Replace(size_t from, size_t to, const std::string& ins) {
        const auto at = kinds.begin() + static_cast<long>(BreaksIn(text, 0, from));
        kinds.insert(kinds.erase(at, at + static_cast<long>(BreaksIn(text, from, to))),
                     BreaksIn(ins, 0, ins.size()), -1);
        text.replace(from, to - from, ins);
    }
    std::string Saved(int documentKind) const {
        std::string out;
        size_t k = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                const int kind = kinds[k] < 0 ? documentKind : kinds[k];
                out += kind == kBreakCRLF ? "\r\n" : kind == kBreakLF ? "\n" : "\r";
                ++k, ++i;
            } else {
                out += text[i];
            }
        }
        return out;
    }
    bool CanUndo() const { return !undo.empty(); }
    void Forget() {
        undo.clear();
        redo.clear();
    }
    std::vector<size_t> LineStarts() const {
        std::vector<size_t> s{0};
        for (size_t i = 0; i + 1 < text.size(); ++i)
            if (text[i] == '\r' && text[i + 1] == '\n')
                s.push_back(i + 2);
        return s;
    }
};

// Each break keeps the kind it came with through every edit and its undo, and a file gets
// each back so.
TEST(TextBuffer, MatchesAPlainModelUnderRandomEdits) {
    std::mt19937 rng(7);
    int documentKind = kBreakCRLF;
    auto pick = [&](size_t n) { return n ? static_cast<size_t>(rng() % n) : 0; };
    const std::string pieces[] = {
        "a", "Zz", "\r\n", "x\ry", "\n", "tab\t", "\xC3\xA9\xF0\x9F\x98\x80", "long line of text "};
    TextBuffer b;
    Model m;
    auto snap = [&](size_t p) {
        p = std::min(p, m.text.size());
        while (p > 0 && p < m.text.size() && (static_cast<uint8_t>(m.text[p]) & 0xC0) == 0x80)
            --p;
        if (p > 0 && p < m.text.size() && m.text[p - 1] == '\r' && m.text[p] == '\n')
            --p;
        return p;
    };
    for (int step = 0; step < 20000; ++step) {
        // Now and then the gaps move a little toward where an edit is expected, as they do
        // while the window is idle: the text and its lines must not notice.
        if (pick(4) == 0)
            b.SettleGapsToward(pick(m.text.size() + 1), 1 + pick(24), 1 + pick(4));
        int op = static_cast<int>(pick(100));
        if (op < 2) { // a whole new text
            std::string t;
            for (size_t i = pick(8); i > 0; --i)
                t += pieces[pick(8)];
            documentKind = static_cast<int>(pick(3));
            b.SetText(t, documentKind);
            m.text = TextBuffer::Normalize(t);
            m.kinds = KindsOf(t, documentKind);
            m.Forget();
            m.run = Model::None;
        } else if (op < 40) { // typing at the caret, often where the last run ended
            size_t at = op < 30 && m.run == Model::Typing ? m.runEnd : snap(pick(m.text.size() + 1));
            b.SetSelection(at, at);
            std::string ins = TextBuffer::Normalize(pieces[pick(8)]);
            bool continues = m.CanUndo() && m.run == Model::Typing && at == m.runEnd;
            m.Edit(at, at, ins, Model::Typing, continues);
            m.runEnd = at + ins.size();
            m.runTyped = continues ? m.runTyped + ins.size() : ins.size();
            b.ReplaceSelection(ins, true, TextBuffer::EditKind::Typing);
        } else if (op < 55) { // Backspace
            size_t at = op < 50 && m.run != Model::None ? m.runEnd : snap(pick(m.text.size() + 1));
            b.SetSelection(at, at);
            if (at > 0) {
                size_t from = at - 1;
                if (from > 0 && m.text[from - 1] == '\r')
                    --from;
                while (from > 0 && (static_cast<uint8_t>(m.text[from]) & 0xC0) == 0x80)
                    --from; // one code point

                size_t n = at - from;
                bool continues =
                    m.CanUndo() && ((m.run == Model::Typing && at == m.runEnd && m.runTyped >= n) ||
                                    (m.run == Model::Back && at == m.runEnd));
                Model::Run kind = m.run == Model::Typing && continues ? Model::Typing : Model::Back;
                m.Edit(from, at, "", kind, continues);
                if (kind == Model::Typing)
                    m.runTyped -= n;
                m.runEnd = from;
            }
            b.DeleteBackward();
        } else if (op < 65) { // Delete
            size_t at = op < 60 && m.run == Model::Fwd ? m.runEnd : snap(pick(m.text.size() + 1));
            b.SetSelection(at, at);
            if (at < m.text.size()) {
                size_t to = at + (m.text[at] == '\r' ? 2 : 1);
                while (to < m.text.size() && (static_cast<uint8_t>(m.text[to]) & 0xC0) == 0x80)
                    ++to;
                bool continues = m.CanUndo() && m.run == Model::Fwd && at == m.runEnd;
                m.Edit(at, to, "", Model::Fwd, continues);
                m.runEnd = at;
            }
            b.DeleteForward();
        } else if (op < 85) { // replace a selection, undoably or not
            size_t x = snap(pick(m.text.size() + 1)), y = snap(pick(m.text.size() + 1));
            b.SetSelection(x, y);
            size_t from = std::min(x, y), to = std::max(x, y);
            std::string ins = TextBuffer::Normalize(pieces[pick(8)] + pieces[pick(8)]);
            bool undoable = pick(4) != 0;
            b.ReplaceSelection(ins, undoable);
            if (undoable) {
                m.Edit(from, to, ins, Model::None, false);
            } else {
                m.Replace(from, to, ins);
                m.Forget();
            }
            m.run = Model::None;
        } else if (op < 95) { // undo
            b.Undo();
            if (m.CanUndo()) { // with nothing to undo, a run goes on
                m.redo.push_back({m.text, m.kinds});
                m.text = m.undo.back().text;
                m.kinds = m.undo.back().kinds;
                m.undo.pop_back();
                m.run = Model::None;
            }
        } else { // redo
            b.Redo();
            if (!m.redo.empty()) {
                m.undo.push_back({m.text, m.kinds});
                m.text = m.redo.back().text;
                m.kinds = m.redo.back().kinds;
                m.redo.pop_back();
                m.run = Model::None;
            }
        }
        ASSERT_EQ(b.Text(), m.text) << "step " << step;
        ASSERT_EQ(AsSaved(b, documentKind), m.Saved(documentKind)) << "step " << step;
        ASSERT_EQ(b.OwnKinds(), static_cast<size_t>(std::count_if(m.kinds.begin(), m.kinds.end(),
                                                                  [](int k) { return k >= 0; })))
            << "step " << step;
        ASSERT_EQ(b.CanUndo(), m.CanUndo()) << "step " << step;
        ASSERT_EQ(b.CanRedo(), !m.redo.empty()) << "step " << step;
        std::vector<size_t> starts = m.LineStarts();
        ASSERT_EQ(b.LineCount(), starts.size()) << "step " << step;
        for (size_t i = 0; i < starts.size(); ++i)
            ASSERT_EQ(b.LineStart(i), starts[i]) << "step " << step << " line " << i;
        for (int probe = 0; probe < 4; ++probe) {
            size_t p = pick(m.text.size() + 1);
            size_t expected = std::upper_bound(starts.begin(), starts.end(), p) - starts.begin() - 1;
            ASSERT_EQ(b.LineFromPosition(p), expected) << "step " << step << " pos " << p;
        }
    }
}

// The opening stretch of a file, edited before the rest came, continues into the whole text:
// the result is the edited stretch and the rest, every break of its kind, with the history, the
// selection and the modified flag as they were, and undo then gives back the file's own text.
TEST(TextBuffer, ContinueAppendsTheRestBehindAnEditedStretch) {
    const std::string file = "one\r\ntwo\nthree\rfour\r\n"
                             "rest\nmore\r\n\xC3\xA9nd\n";
    const size_t stretch = 21; // "one...four\r\n": cut behind a break
    struct Case {
        const char* name;
        std::function<void(TextBuffer&)> edit;
        std::string saved; // the whole text as a file gets it, after the edit
    } cases[] = {
        {"no edit", [](TextBuffer&) {}, file},
        {"typed at the top",
         [](TextBuffer& b) {
             b.SetSelection(0, 0);
             b.ReplaceSelection("X", true, TextBuffer::EditKind::Typing);
         },
         "X" + file},
        {"a break taken out and one typed",
         [](TextBuffer& b) {
             b.SetSelection(3, 5); // the first CR LF
             b.ReplaceSelection(" ", true);
             b.SetSelection(b.Length(), b.Length()); // the end of the stretch: the rest's first line
             b.ReplaceSelection("new\r\n", true);
         },
         "one two\nthree\rfour\r\nnew\nrest\nmore\r\n\xC3\xA9nd\n"},
        {"the stretch emptied",
         [](TextBuffer& b) {
             b.SelectAll();
             b.ClearSelection();
         },
         file.substr(stretch)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextBuffer opening, whole;
        opening.SetText(file.substr(0, stretch), kBreakLF);
        const size_t covered = opening.Length();
        opening.SetModified(false);
        c.edit(opening);
        const size_t anchor = opening.Anchor(), caret = opening.Caret();
        const bool modified = opening.Modified(), canUndo = opening.CanUndo();
        whole.SetText(file, kBreakLF);
        ASSERT_TRUE(opening.Continue(whole, covered));
        EXPECT_EQ(AsSaved(opening, kBreakLF), c.saved);
        EXPECT_EQ(opening.Anchor(), anchor);
        EXPECT_EQ(opening.Caret(), caret);
        EXPECT_EQ(opening.Modified(), modified);
        EXPECT_EQ(opening.CanUndo(), canUndo);
        // The lines are those of the same text set whole.
        TextBuffer fresh;
        fresh.SetText(c.saved, kBreakLF);
        ASSERT_EQ(opening.Text(), fresh.Text());
        ASSERT_EQ(opening.LineCount(), fresh.LineCount());
        for (size_t i = 0; i < fresh.LineCount(); ++i)
            ASSERT_EQ(opening.LineStart(i), fresh.LineStart(i)) << i;
        while (opening.CanUndo())
            opening.Undo();
        EXPECT_EQ(AsSaved(opening, kBreakLF), file);
        EXPECT_FALSE(opening.Modified());
    }
}

} // namespace
} // namespace qv

namespace qv {
namespace {

// A large text is searched for its breaks in two halves at once: a CR LF across the middle,
// and lone CRs and LFs either side of it, come out as in a small text, each with its kind.
TEST(TextBuffer, ALargeTextsBreaksAreFoundInBothHalves) {
    std::string text;
    const std::string lines[] = {"one\n", "two\r\n", "three\r", "four\n"};
    for (size_t i = 0; text.size() < (40u << 20); ++i)
        text += lines[i % 4];
    for (const std::string middle : {"\r|\n", "\n|\r", "\r|\r", "x|\n", "\r|x"}) {
        std::string t = text;
        const size_t mid = t.size() / 2;
        t[mid - 1] = middle[0];
        t[mid] = middle[2];
        ByteBlock block;
        ASSERT_TRUE(block.Grow(t.size(), 0));
        std::memcpy(block.data(), t.data(), t.size());
        TextBuffer b;
        ASSERT_TRUE(b.SetText(std::move(block), t.size(), kBreakLF));
        const std::string normal = TextBuffer::Normalize(t);
        ASSERT_EQ(b.Length(), normal.size()) << middle;
        EXPECT_TRUE(b.Text() == normal) << middle;
        // Each break's kind, as the text has it; the document's kind (LF) has none of its own.
        std::vector<int> kinds;
        for (size_t i = 0; i < t.size(); ++i) {
            if (t[i] == '\n') {
                kinds.push_back(-1);
            } else if (t[i] == '\r') {
                const bool pair = i + 1 < t.size() && t[i + 1] == '\n';
                kinds.push_back(pair ? kBreakCRLF : kBreakCR);
                i += pair;
            }
        }
        ASSERT_EQ(b.LineCount(), kinds.size() + 1) << middle;
        size_t wrong = 0;
        for (size_t n = 0; n < kinds.size(); ++n)
            wrong += b.KindOf(n) != kinds[n];
        EXPECT_EQ(wrong, 0u) << middle;
    }
}

// An edit far from the last one in a text kept on disk first moves the text between them, which
// takes long there: the listener hears of it before and after; of a short move, or of any in
// memory, it hears nothing.
TEST(TextBuffer, ALongMoveOnDiskIsAnnounced) {
    test::TempDir dir;
    const std::string text = std::string(96u << 20, 'a') + "\r\nend";
    for (const bool onDisk : {true, false}) {
        test::ShortOfMemory shortOf(dir.path(), onDisk ? 16u << 20 : 0);
        ByteBlock block;
        block.AllowDisk(dir.path());
        ASSERT_TRUE(block.Grow(text.size(), 0));
        ASSERT_EQ(block.OnDisk(), onDisk);
        std::memcpy(block.data(), text.data(), text.size());
        TextBuffer b;
        ASSERT_TRUE(b.SetText(std::move(block), text.size(), kBreakCRLF));
        std::vector<bool> heard;
        b.SetLongMoveListener([&heard](bool on) { heard.push_back(on); });
        b.SetSelection(1000, 1000);
        ASSERT_TRUE(b.ReplaceSelection("x", true)); // near the gap at the start
        EXPECT_TRUE(heard.empty());
        b.SetSelection(b.Length(), b.Length());
        ASSERT_TRUE(b.ReplaceSelection("y", true));
        const std::vector<bool> expected = onDisk ? std::vector<bool>{true, false} : std::vector<bool>{};
        EXPECT_EQ(heard, expected) << onDisk;
        EXPECT_EQ(b.Range(b.Length() - 6, b.Length()), "\r\nendy");
        EXPECT_EQ(b.Range(999, 1002), "axa");
    }
}

TEST(TextBufferForm, IsNormalAgreesWithNormalize) {
    const char* texts[] = {"",     "abc",  "a\r\nb", "\r\n\r\n", "\r",   "\n",
                           "a\rb", "a\nb", "\r\r\n", "\r\n\n",   "\n\r", "ab\r"};
    for (const char* t : texts)
        EXPECT_EQ(TextBuffer::IsNormal(t), TextBuffer::Normalize(t) == t) << "'" << t << "'";
    EXPECT_TRUE(TextBuffer::IsNormal(std::string_view("a\0b", 3))) << "NUL is a character";
    EXPECT_FALSE(TextBuffer::IsNormal("caf\xE9")) << "not UTF-8";
    EXPECT_EQ(TextBuffer::Normalize("caf\xE9\n"), "caf\xEF\xBF\xBD\r\n");
}

} // namespace
} // namespace qv

namespace qv {
namespace {

// A jump across tens of megabytes moves the text on two cores; every byte lands where one core
// alone would put it, both ways and from anywhere.
TEST(TextBuffer, AFarJumpKeepsEveryByteWhereverTheGapWas) {
    std::string model;
    for (int i = 0; model.size() < (80u << 20); ++i)
        model += "line " + std::to_string(i) + " of a text moved far\r\n";
    TextBuffer b;
    b.SetText(model, kBreakCRLF);
    const std::vector<size_t> jumps = {model.size(), 0, model.size() / 2, model.size() - 7, 3};
    for (size_t at : jumps) {
        at = std::min(at, model.size());
        b.SetSelection(at, at);
        at = b.Caret();
        b.ReplaceSelection("typed", true);
        model.insert(at, "typed");
        ASSERT_TRUE(b.Text() == model) << "after the jump to " << at;
    }
}

} // namespace
} // namespace qv
