// Not a byte the user did not edit changes: every file of the corpus in tests/data/lossless,
// as a plain file and inside ETXT and age, opened into the editor's text and saved unedited
// comes back byte for byte, and after a letter typed at its start changes only there. The
// oracle is the bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "text/text_buffer.h"
#include "crypto/age.h"
#include "crypto/etxt.h"
#include "support/scripted_prompts.h"
#include "test_util.h"
#include "textfile/legacy_codepage.h"
#include "textfile/textfile.h"

namespace qv {
namespace {

using test::ScriptedPrompts;
using test::TempDir;

enum class Container { Plain, Etxt, Age };

struct Corpus {
    const char* file;
    const char* codePage; // the legacy code page in force, as the locale would choose it
};

void PrintTo(const Corpus& c, std::ostream* os) {
    *os << c.file;
}

class LosslessRoundTrip : public ::testing::TestWithParam<Corpus> {
protected:
    void SetUp() override {
        age::PublicKey pub;
        EXPECT_TRUE(age::GenerateIdentity(secret_, pub));
        to_.keys = {pub};
        test::WriteText(dir_ / "id.txt", age::EncodeIdentity(secret_) + "\n");
        LegacyCodePage::SetInForce(*LegacyCodePage::Find(GetParam().codePage));
    }
    void TearDown() override { LegacyCodePage::SetInForce(LegacyCodePage::Western()); }

    // The bytes in the container, as a file at path.
    void Store(Container c, const std::string& bytes, const std::string& path) {
        if (c == Container::Plain) {
            test::WriteText(path, bytes);
        } else if (c == Container::Etxt) {
            ASSERT_TRUE(WriteEtxtFile(path, "passphrase", "", SplitText::Of(bytes)));
        } else {
            SafeFileWriter file;
            ASSERT_TRUE(file.Open(path));
            ASSERT_EQ(age::Seal(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), to_, file),
                      age::Status::Ok);
            ASSERT_TRUE(file.Commit());
        }
    }

    // The bytes the container at path holds.
    std::string Contents(Container c, const std::string& path) {
        const std::string file = test::ReadText(path);
        if (c == Container::Plain)
            return file;
        if (c == Container::Etxt) {
            TextStream stream;
            EXPECT_TRUE(DecryptEtxtFile(path, "passphrase", "", stream, ReadEtxtHeader(path).payloadOffset));
            std::string text(reinterpret_cast<const char*>(stream.Data()), stream.Size());
            if (!text.empty())
                text.pop_back(); // the container's closing zero byte
            return text;
        }
        std::vector<age::SecretKey> ids(1);
        std::memcpy(ids[0].data(), secret_.data(), 32);
        age::Keys keys;
        keys.identities = &ids;
        SecureBuffer text;
        size_t size = 0;
        EXPECT_EQ(age::Open(reinterpret_cast<const uint8_t*>(file.data()), file.size(), keys, text, size),
                  age::Status::Ok);
        return std::string(reinterpret_cast<const char*>(text.data()), size);
    }

    // Opens the file into an editor's text, types typed at its start, saves it, and gives back
    // what the container then holds.
    std::string OpenEditSave(Container c, const std::string& bytes, const std::string& typed) {
        const std::string path = dir_ / "doc";
        Store(c, bytes, path);
        FileState state;
        ScriptedPrompts prompts;
        if (c == Container::Etxt)
            prompts.passphrases = {"passphrase"};
        if (c == Container::Age)
            prompts.keyFiles = {dir_ / "id.txt"};
        EXPECT_TRUE(LoadTextFile(state, prompts, path)) << state.LastError;
        EXPECT_TRUE(prompts.questions.empty()) << "no question: it is text";
        TextBuffer buffer;
        size_t size = 0;
        ByteBlock block = state.TextStream.TakeBlock(size);
        EXPECT_TRUE(buffer.SetText(std::move(block), size, state.LineBreak));
        if (!typed.empty())
            buffer.ReplaceSelection(typed, true, TextBuffer::EditKind::Typing);
        auto text = [&buffer] { return buffer.View(); };
        const bool saved = c == Container::Age
                               ? SaveAgeFile(state, prompts, path, text)
                               : SaveTextFile(state, prompts, path, c == Container::Etxt, text);
        EXPECT_TRUE(saved) << state.LastError;
        EXPECT_TRUE(prompts.Exhausted());
        return Contents(c, path);
    }

    TempDir dir_;
    age::SecretKey secret_;
    age::Recipients to_;
};

TEST_P(LosslessRoundTrip, UneditedComesBackByteForByteAndAnEditChangesOnlyItsPlace) {
    const std::string bytes = test::ReadText(test::DataPath(std::string("lossless/") + GetParam().file));
    ASSERT_FALSE(bytes.empty()) << "fixture missing";
    // "X" typed at the start goes behind the mark, in the file's encoding.
    std::string mark, x = "X";
    if (bytes.rfind("\xFF\xFE", 0) == 0)
        mark = "\xFF\xFE", x = std::string("X\0", 2);
    else if (bytes.rfind("\xFE\xFF", 0) == 0)
        mark = "\xFE\xFF", x = std::string("\0X", 2);
    else if (bytes.rfind("\xEF\xBB\xBF", 0) == 0)
        mark = "\xEF\xBB\xBF";
    const std::string edited = mark + x + bytes.substr(mark.size());
    for (Container c : {Container::Plain, Container::Etxt, Container::Age}) {
        const char* in = c == Container::Plain ? "plain" : c == Container::Etxt ? "ETXT" : "age";
        EXPECT_TRUE(OpenEditSave(c, bytes, "") == bytes) << in << ": changed unedited";
        EXPECT_TRUE(OpenEditSave(c, bytes, "X") == edited) << in << ": changed beyond the edit";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, LosslessRoundTrip,
    ::testing::Values(Corpus{"mixed_breaks.txt", "1252"}, Corpus{"mixed_first_crlf.txt", "1252"},
                      Corpus{"nul_bytes.txt", "1252"}, Corpus{"utf16le_lone_surrogates.txt", "1252"},
                      Corpus{"utf16be_lone_surrogate.txt", "1252"}, Corpus{"utf16be_odd_length.txt", "1252"},
                      Corpus{"utf16le_odd_length.txt", "1252"}, Corpus{"utf8_stray_byte.txt", "1252"},
                      Corpus{"utf8_cut_short.txt", "1252"}, Corpus{"utf8_overlong.txt", "1252"},
                      Corpus{"utf8_mark_and_stray.txt", "1252"}, Corpus{"utf8_mark_only.txt", "1252"},
                      Corpus{"utf16le_mark_only.txt", "1252"}, Corpus{"cp1251_long_lines.txt", "1251"},
                      Corpus{"shift_jis_long_lines.txt", "932"}),
    [](const auto& info) {
        std::string name = info.param.file;
        return name.substr(0, name.find('.'));
    });

} // namespace
} // namespace qv
