// A plain file larger than the memory the machine can spare is held on disk instead (after the
// big-file question): it reads, edits and saves exactly as it does in memory, while a
// container's decrypted text never goes there.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "buffers/regular_file.h"
#include "text/text_buffer.h"
#include "crypto/age.h"
#include "crypto/etxt.h"
#include "support/scripted_prompts.h"
#include "support/short_of_memory.h"
#include "test_util.h"
#include "textfile/textfile.h"

namespace qv {
namespace {

using std::string_literals::operator""s;
using test::ScriptedPrompts;
using test::ShortOfMemory;
using test::TempDir;

constexpr uint64_t kFree = 4u << 20; // against files of about 6 MiB

std::string Repeat(const std::string& s, size_t bytes) {
    std::string r;
    while (r.size() < bytes)
        r += s;
    return r;
}

std::string Utf16LE(const std::string& ascii) {
    std::string r = "\xFF\xFE";
    for (char c : ascii)
        r += c, r += '\0';
    return r;
}

struct Loaded {
    FileState state;
    TextBuffer buffer;
    bool onDisk = false;
};

// Opens path into a buffer as the editor does, answering the big-file question when it comes.
void Open(const std::string& path, Loaded& l) {
    ScriptedPrompts prompts;
    prompts.answers = {Answer::Yes};
    ASSERT_TRUE(LoadTextFile(l.state, prompts, path)) << l.state.LastError;
    size_t size = 0;
    ByteBlock block = l.state.TextStream.TakeBlock(size);
    l.onDisk = block.OnDisk();
    ASSERT_TRUE(l.buffer.SetText(std::move(block), size, l.state.LineBreak));
}

void Save(Loaded& l, const std::string& path) {
    ScriptedPrompts prompts;
    ASSERT_TRUE(SaveTextFile(l.state, prompts, path, false, [&l] { return l.buffer.View(); }))
        << l.state.LastError;
}

struct Case {
    const char* name;
    std::string file;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class BeyondMemory : public ::testing::TestWithParam<Case> {};

// Against the same file read in memory: the same text, formats and lines; saved unedited, the
// file byte for byte; edited at both ends, the same bytes as the same edits make in memory.
TEST_P(BeyondMemory, ReadsEditsAndSavesAsInMemory) {
    TempDir dir;
    test::WriteText(dir / "file", GetParam().file);
    Loaded inMemory, onDisk;
    Open(dir / "file", inMemory);
    ASSERT_FALSE(inMemory.onDisk);
    {
        ShortOfMemory shortOf(dir / "cache", kFree);
        Open(dir / "file", onDisk);
        ASSERT_TRUE(onDisk.onDisk);
        EXPECT_EQ(onDisk.buffer.Text(), inMemory.buffer.Text());
        EXPECT_EQ(onDisk.buffer.LineCount(), inMemory.buffer.LineCount());
        EXPECT_EQ(onDisk.state.EncodingFormat, inMemory.state.EncodingFormat);
        EXPECT_EQ(onDisk.state.LineFormat, inMemory.state.LineFormat);
        Save(onDisk, dir / "unedited");
        EXPECT_EQ(test::ReadText(dir / "unedited"), GetParam().file);

        for (Loaded* l : {&inMemory, &onDisk}) {
            l->buffer.SetSelection(0, 0);
            ASSERT_TRUE(l->buffer.ReplaceSelection("top\r\n", true));
            l->buffer.SetSelection(l->buffer.Length(), l->buffer.Length());
            ASSERT_TRUE(l->buffer.ReplaceSelection(Repeat("tail ", 1u << 20), true)); // the gap grows
        }
        Save(onDisk, dir / "edited on disk");
    }
    Save(inMemory, dir / "edited in memory");
    EXPECT_EQ(test::ReadText(dir / "edited on disk"), test::ReadText(dir / "edited in memory"));
    // The text was held beside the file, unnamed: nothing is left there but the files written.
    std::vector<std::string> names = dir.Names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"edited in memory", "edited on disk", "file", "unedited"}));
}

INSTANTIATE_TEST_SUITE_P(Files, BeyondMemory,
                         ::testing::Values(Case{"Utf8LfWithAStrayByte",
                                                Repeat("строка текста, a line\n", 6u << 20) + "\xFF end\n"},
                                           Case{"Cp1252MixedBreaks",
                                                Repeat("caf\xE9 au lait\r\nna\xEFve\n", 6u << 20)},
                                           Case{"Utf16LE", Utf16LE(Repeat("a line\r\n", 3u << 20))}),
                         [](const auto& info) { return std::string(info.param.name); });

// Decrypted text stays in memory, whatever the memory free: an age and an ETXT file open as
// they do with memory to spare, their text never on disk.
TEST(BeyondMemory, DecryptedTextIsNeverPutOnDisk) {
    TempDir dir;
    const std::string text = Repeat("a secret line\n", 6u << 20);
    ASSERT_TRUE(WriteEtxtFile(dir / "note.etxt", "passphrase", "", SplitText::Of(text)));
    age::SecretKey secret;
    age::PublicKey pub;
    ASSERT_TRUE(age::GenerateIdentity(secret, pub));
    test::WriteText(dir / "id.txt", age::EncodeIdentity(secret) + "\n");
    age::Recipients to;
    to.keys = {pub};
    {
        SafeFileWriter file;
        ASSERT_TRUE(file.Open(dir / "note.age"));
        ASSERT_EQ(age::Seal(reinterpret_cast<const uint8_t*>(text.data()), text.size(), to, file),
                  age::Status::Ok);
        ASSERT_TRUE(file.Commit());
    }
    ShortOfMemory shortOf(dir / "cache", kFree);
    for (const std::string name : {"note.etxt", "note.age"}) {
        FileState state;
        ScriptedPrompts prompts;
        prompts.answers = {Answer::Yes}; // the big-file question
        if (name == "note.etxt")
            prompts.passphrases = {"passphrase"};
        else
            prompts.keyFiles = {dir / "id.txt"};
        ASSERT_TRUE(LoadTextFile(state, prompts, dir / name)) << name << ": " << state.LastError;
        size_t size = 0;
        ByteBlock block = state.TextStream.TakeBlock(size);
        EXPECT_FALSE(block.OnDisk()) << name;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data()), size), text) << name;
    }
}

// A plain file in memory (pass edit's /dev/shm) is never held on disk, whatever the memory
// free: its text stays in memory, and nothing appears in the cache folder or beside it.
TEST(BeyondMemory, AFileInMemoryIsNeverHeldOnDisk) {
    const std::string folder = "/dev/shm/qv-beyond-" + std::to_string(::getpid());
    if (!std::filesystem::create_directories(folder) || !InMemoryFileSystem(folder)) {
        std::filesystem::remove_all(folder);
        GTEST_SKIP() << "no file system in memory at /dev/shm";
    }
    const std::string text = Repeat("an entry line\n", 6u << 20);
    test::WriteText(folder + "/entry.txt", text);
    TempDir dir;
    {
        ShortOfMemory shortOf(dir / "cache", kFree);
        Loaded l;
        Open(folder + "/entry.txt", l);
        EXPECT_FALSE(l.onDisk);
        const size_t breaks = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
        EXPECT_EQ(l.buffer.Length(), text.size() + breaks) << "each LF held as CR LF";
    }
    EXPECT_EQ(TempDir::NamesIn(folder), std::vector<std::string>{"entry.txt"});
    EXPECT_FALSE(std::filesystem::exists(dir / "cache/quillvane") &&
                 !std::filesystem::is_empty(dir / "cache/quillvane"));
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace qv
