/*
 * Checks that a text frozen from a TextBuffer keeps reading as it stood at the freeze, or fails
 * outright, while the buffer goes on changing. The tests fill a buffer, call Freeze, then edit the
 * buffer or give the text up, and look at what can still be read. Reading runs front to back:
 * Fetch a slice, then Release up to its end, until the whole length is released. The last two
 * tests pass the text to the file writers instead of fetching it by hand.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "text/text_buffer.h"
#include "textfile/file_state.h"
#include "buffers/safe_file.h"
#include "crypto/age.h"
#include "textfile/textfile.h"

namespace qv {
namespace {

std::string Lines(int n) {
    std::string text;
    for (int i = 0; i < n; ++i)
        text += "line " + std::to_string(i) + " of the frozen text\r\n";
    return text;
}

// Reads the whole frozen text in slices of step bytes, calling between(k) before slice k.
bool ReadAll(FrozenText& frozen, size_t step, std::string& out, const std::function<void(int)>& between) {
    // Sized up front so that each slice lands at its own offset; a slice that was skipped would
    // leave NULs behind.
    out.assign(frozen.Length(), '\0');
    int k = 0;
    for (size_t at = 0; at < frozen.Length(); at += step) {
        // The edit comes before the Fetch, so even slice 0 is read from a buffer changed since the
        // freeze.
        between(k++);
        // The last slice is cut to the length: 11508 bytes in steps of 1009 make eleven full
        // slices and one of 409.
        const size_t to = std::min(frozen.Length(), at + step);
        if (!frozen.Fetch(at, to, reinterpret_cast<uint8_t*>(out.data() + at)))
            return false;
        // Released after the copy is made, since this loop does not ask again for bytes below to.
        frozen.Release(to);
    }
    return true;
}

// Whatever the buffer does after the freeze, the frozen text reads as it was then.
TEST(FrozenText, ReadsAsItWasWhateverIsEditedMeanwhile) {
    const std::string text = Lines(400);
    struct Case {
        const char* name;
        std::function<void(TextBuffer&, int)> edit; // before slice k
    };
    const std::vector<Case> cases = {
        {"typing at the caret", [](TextBuffer& b, int) { b.ReplaceSelection("typed ", true, TextBuffer::EditKind::Typing); }},
        {"typing at the front, then the back",
         [](TextBuffer& b, int k) {
             // Even k inserts at the front and odd k at the current end, so consecutive edits lie
             // a whole text apart.
             const size_t at = k % 2 ? b.Length() : 0;
             b.SetSelection(at, at);
             b.ReplaceSelection("x", true);
         }},
        {"deleting ahead of the reader",
         [](TextBuffer& b, int k) {
             const size_t at = std::min(b.Length(), static_cast<size_t>(k) * 97);
             b.SetSelection(at, std::min(b.Length(), at + 50));
             b.ClearSelection();
         }},
        {"undo and redo",
         [](TextBuffer& b, int k) {
             // Three slices make a round: replace 2000 bytes by 8, undo, redo. With twelve slices
             // the last k is 11, a redo, so the buffer ends up different from the frozen text, as
             // the check after the loop demands.
             if (k % 3 == 0) {
                 b.SetSelection(1000, 3000);
                 b.ReplaceSelection("replaced", true);
             } else if (k % 3 == 1) {
                 b.Undo();
             } else {
                 b.Redo();
             }
         }},
        {"replace all", [](TextBuffer& b, int k) {
             if (k == 2) {
                 // The offsets come from the text as it is now, two slices into the read, and all
                 // refer to it before the replacement. Each match grows from 4 to 5 bytes, so
                 // everything behind it shifts.
                 const std::string now = b.Text();
                 std::vector<size_t> at, len;
                 for (size_t p = now.find("line"); p != std::string::npos; p = now.find("line", p + 4))
                     at.push_back(p), len.push_back(4);
                 ASSERT_TRUE(b.ReplaceAll(at, len, "#####"));
             }
         }},
        {"the gap settling toward the caret", [](TextBuffer& b, int k) {
             // The single edit at the end takes the caret away from where it stood at the freeze;
             // the settling calls before the later slices then work toward the new place.
             if (k == 1) {
                 b.SetSelection(b.Length(), b.Length());
                 b.ReplaceSelection("x", true);
             }
             b.SettleGapsToward(b.Caret(), 1000, 1000);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextBuffer b;
        b.SetText(text, kBreakCRLF);
        // The insertion a third of the way in leaves the caret mid-text, and makes the frozen
        // state differ from what SetText was given. The expected text is therefore taken from the
        // buffer, not from text.
        b.SetSelection(text.size() / 3, text.size() / 3);
        b.ReplaceSelection("before the freeze ", true);
        const std::string frozenAt = b.Text();
        std::shared_ptr<FrozenText> frozen = b.Freeze();
        ASSERT_TRUE(frozen);
        std::string read;
        ASSERT_TRUE(ReadAll(*frozen, 1009, read, [&](int k) { c.edit(b, k); }));
        EXPECT_TRUE(read == frozenAt);
        // Without this, a case whose edits had no effect would pass and prove nothing.
        EXPECT_TRUE(b.Text() != frozenAt) << "the edits did happen";
        EXPECT_TRUE(frozen->Finished());
    }
}

// A reader on its own thread while edits land anywhere in the text.
TEST(FrozenText, AThreadReadsTheFrozenTextWhileEditsGoOn) {
    TextBuffer b;
    b.SetText(Lines(6000), kBreakCRLF);
    const std::string frozenAt = b.Text();
    std::shared_ptr<FrozenText> frozen = b.Freeze();
    ASSERT_TRUE(frozen);
    std::string read(frozen->Length(), '\0');
    std::atomic<bool> ok{true};
    // The two threads share the frozen text and ok; the buffer is used by the main thread alone,
    // and read by the reader alone until the join.
    std::thread reader([&] {
        for (size_t at = 0; at < read.size(); at += 4096) {
            const size_t to = std::min(read.size(), at + 4096);
            // After one failed Fetch ok stays false and the short circuit skips the later ones.
            ok = ok && frozen->Fetch(at, to, reinterpret_cast<uint8_t*>(read.data() + at));
            frozen->Release(to);
            // Some 179 KB make 44 slices, so the pauses stretch the read to at least 8.8 ms and
            // leave time for edits in between.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // The fixed seed repeats the same sequence of choices; how they interleave with the reader
    // still varies from run to run.
    std::mt19937 random(7);
    while (!frozen->Finished() && ok) {
        // The + 1 makes the very end a possible place and keeps the modulus from being zero on an
        // empty text.
        const size_t at = b.Snap(random() % (b.Length() + 1));
        b.SetSelection(at, at + (random() % 3 == 0 ? 40 : 0));
        b.ReplaceSelection(random() % 2 ? "edit" : "", true);
    }
    // Joined before any fatal assertion: ASSERT returns from the test, and destroying a joinable
    // std::thread ends the process. The join also makes it valid to look at read here.
    reader.join();
    ASSERT_TRUE(ok);
    EXPECT_TRUE(read == frozenAt);
}

// Where the storage goes or the edits would cost too much to keep, reading fails rather than
// giving a text that never was.
TEST(FrozenText, IsGivenUpWhereItCannotBeKept) {
    struct Case {
        const char* name;
        size_t lines;
        std::function<void(TextBuffer&)> edit;
    };
    const std::vector<Case> cases = {
        {"a new text", 100, [](TextBuffer& b) { b.SetText("another", kBreakCRLF); }},
        {"a paste larger than the room left", 100,
         [](TextBuffer& b) { b.ReplaceSelection(std::string(8u << 20, 'p'), true); }},
        {"a jump across more than may be kept at once", 800000,
         [](TextBuffer& b) {
             // A one-byte insertion, but about 25 MB away from the previous edit at the end: the
             // distance is what counts here, not the size of the edit.
             b.SetSelection(0, 0);
             b.ReplaceSelection("x", true);
         }},
        {"thawed", 100, [](TextBuffer& b) { b.Thaw(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextBuffer b;
        b.SetText(Lines(static_cast<int>(c.lines)), kBreakCRLF);
        // Every case starts with its latest edit at the end, which puts the paste there and makes
        // the jump to the front span the whole text.
        b.SetSelection(b.Length(), b.Length());
        b.ReplaceSelection("the gap at the end", true);
        std::shared_ptr<FrozenText> frozen = b.Freeze();
        ASSERT_TRUE(frozen);
        c.edit(b);
        EXPECT_TRUE(frozen->GivenUp());
        // Even one byte at the front is refused, though the paste at the end never touched it:
        // giving up applies to the text as a whole.
        uint8_t byte = 0;
        EXPECT_FALSE(frozen->Fetch(0, 1, &byte));
        EXPECT_FALSE(b.Frozen());
    }
}

// Breaks of kinds of their own are written as they were when the text was frozen, whatever
// is edited meanwhile: breaks removed, breaks of other kinds added before them.
TEST(FrozenText, BreaksWithKindsOfTheirOwnAreWrittenAsTheyWereFrozen) {
    std::string text;
    // CR LF is tested first: 7 gets CR, 21 gets CR LF, 1 gets LF. A third of the breaks are CR LF.
    for (int i = 0; i < 60000; ++i) // more than one slice
        text += "line " + std::to_string(i) + (i % 3 == 0 ? "\r\n" : i % 7 == 0 ? "\r" : "\n");
    TextBuffer b;
    b.SetText(text, kBreakLF);
    // The premise of the test: some breaks must differ from the LF given to SetText.
    ASSERT_GT(b.OwnKinds(), 0u);
    std::shared_ptr<FrozenText> frozen = b.Freeze();
    ASSERT_TRUE(frozen);
    // All edits come before the first slice is read. This one removes several breaks at the front
    // and adds two CR LF there, so the count of breaks ahead of all later ones changes.
    b.SetSelection(0, 40);
    b.ReplaceSelection("a\r\nb\r\nc", true);
    b.SetSelection(b.Length() / 2, b.Length() / 2 + 30);
    b.ReplaceSelection("typed", true);
    b.SetSelection(b.Length(), b.Length());
    b.ReplaceSelection("\r\nend", true);
    struct Collect final : ByteSink {
        bool Write(const void* bytes, size_t count) override {
            out.append(static_cast<const char*>(bytes), count);
            return true;
        }
        std::string out;
    } sink;
    const char* error = "";
    ASSERT_TRUE(WriteTextAs(sink, TextInput(*frozen), kEncUtf8N, nullptr, kBreakLF, error)) << error;
    // The size shows a CR LF that became a single byte or the reverse; a CR swapped for LF keeps
    // the size and is caught by the comparison below.
    EXPECT_EQ(sink.out.size(), text.size());
    EXPECT_TRUE(sink.out == text) << "the frozen text's breaks differ from those it had";
}

// A writer whose text goes away midway fails; nothing it wrote stands as the whole text.
TEST(FrozenText, AWriterWhoseTextGoesAwayFails) {
    const std::string dir = ::testing::TempDir() + "frozen_writer";
    std::filesystem::create_directories(dir);
    for (const bool sealed : {false, true}) {
        SCOPED_TRACE(sealed ? "age" : "plain");
        TextBuffer b;
        b.SetText(Lines(200000), kBreakCRLF); // several slices
        std::shared_ptr<FrozenText> frozen = b.Freeze();
        ASSERT_TRUE(frozen);
        // Given up as the first slice is read: the rest is not to be had.
        struct GoesAway final : TextSlices {
            FrozenText& text;
            explicit GoesAway(FrozenText& t) : text(t) {}
            size_t Length() const override { return text.Length(); }
            bool Fetch(size_t from, size_t to, uint8_t* out) override {
                // The result is taken before GiveUp, so the first slice succeeds and the failure
                // comes with the next Fetch. That needs a text of several slices, here about 6.3
                // MB.
                const bool ok = text.Fetch(from, to, out);
                text.GiveUp();
                return ok;
            }
            void Release(size_t upTo) override { text.Release(upTo); }
        } goesAway(*frozen);
        const std::string path = dir + (sealed ? "/text.age" : "/text.txt");
        const char* error = "";
        bool written;
        if (sealed) {
            age::Recipients to;
            to.usePassphrase = true;
            to.passphrase.assign("long passphrase");
            age::SealedFor made;
            written = SealAgeTo(path, TextInput(goesAway), kEncUtf8N, nullptr, kBreakLF, &to, &made, error);
        } else {
            SafeFileWriter file;
            // The chain stops at the failed write, so Commit is not reached. The writer is
            // destroyed at the end of this block, before the path is looked at.
            written = file.Open(path, 0600) && WriteTextAs(file, TextInput(goesAway), kEncUtf8N, nullptr, kBreakLF, error) &&
                      file.Commit();
        }
        EXPECT_FALSE(written);
        // Tells the intended failure from others: had Open failed, error would still be empty.
        EXPECT_STREQ(error, "Canceled");
        EXPECT_FALSE(std::filesystem::exists(path)) << "no file, whole or not";
    }
}

} // namespace
} // namespace qv
