// Not a byte the user did not edit changes: any bytes, loaded as the editor loads a file (under
// one of three legacy code pages), then an edit and its inverse, then written as Save writes
// them, must be the bytes they were. The input's hash picks the code page and the edit.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "text/text_buffer.h"
#include "memory_sink.h"
#include "textfile/kept_bytes.h"
#include "textfile/legacy_codepage.h"
#include "textfile/messages.h"
#include "textfile/textfile.h"

namespace {

// No to the binary question (such content cannot be saved) and to trying a passphrase again.
class NoPrompts : public qv::Prompts {
public:
    qv::Answer Ask(qv::QuestionKind, qv::Buttons, const std::string& text) override {
        return text == qv::msg::kAskBigFile ? qv::Answer::Yes : qv::Answer::No;
    }
    bool ChooseKeyFile(const std::string&, std::string&) override { return false; }
    std::string AskPassphrase(const std::string&, size_t) override { return {}; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint64_t h = 1469598103934665603ull; // FNV-1a
    for (size_t i = 0; i < size; ++i)
        h = (h ^ data[i]) * 1099511628211ull;
    auto next = [&h](uint64_t n) {
        h = h * 6364136223846793005ull + 1442695040888963407ull;
        return n ? (h >> 33) % n : 0;
    };
    static const char* const kPages[] = {"1252", "1251", "932"};
    qv::LegacyCodePage::SetInForce(*qv::LegacyCodePage::Find(kPages[next(3)]));

    static const int fd = ::memfd_create("fuzz-round-trip", 0);
    if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    qv::FileState state;
    NoPrompts prompts;
    if (!qv::LoadTextFile(state, prompts, "/proc/self/fd/" + std::to_string(fd)) ||
        state.EncodingFormat == qv::kEncEtxt || state.EncodingFormat == qv::kEncAge)
        return 0;
    if (!qv::IsDocumentText(state.TextStream.Data(), state.TextStream.Size()))
        std::abort();
    qv::TextBuffer buffer;
    size_t length = 0;
    qv::ByteBlock block = state.TextStream.TakeBlock(length);
    if (!buffer.SetText(std::move(block), length, state.LineBreak))
        return 0;

    static const char* const kPieces[] = {"x", "\xC3\xA9", "\r\n", "a\r\nb", "\xF0\x9F\x98\x80", ""};
    const size_t p = next(buffer.Length() + 1), q = next(buffer.Length() + 1);
    const std::string piece = kPieces[next(6)];
    switch (next(4)) {
    case 0: // typed, then taken back by Undo, Redo and Undo again
        buffer.SetSelection(p, p);
        buffer.ReplaceSelection(piece, true, qv::TextBuffer::EditKind::Typing);
        buffer.Undo();
        buffer.Redo();
        buffer.Undo();
        break;
    case 1: // a stretch deleted, or replaced, then undone
        buffer.SetSelection(p, q);
        buffer.ReplaceSelection(piece, true);
        buffer.Undo();
        break;
    case 2: // Delete and Backspace runs, undone
        buffer.SetSelection(p, p);
        for (uint64_t k = next(4); k > 0; --k)
            buffer.DeleteForward();
        buffer.Undo();
        buffer.SetSelection(q, q);
        for (uint64_t k = next(4); k > 0; --k)
            buffer.DeleteBackward();
        buffer.Undo();
        break;
    default: // a letter typed and Backspace
        buffer.SetSelection(p, p);
        buffer.ReplaceSelection("x", true, qv::TextBuffer::EditKind::Typing);
        buffer.DeleteBackward();
        break;
    }
    MemorySink sink;
    const char* error = "";
    const qv::LegacyCodePage* page = state.EncodingFormat == qv::kEncLegacy ? state.CodePage : nullptr;
    if (!qv::WriteTextAs(sink, buffer.View(), state.EncodingFormat, page, state.LineBreak, error) ||
        sink.data.size() != size || (size && std::memcmp(sink.data.data(), data, size) != 0))
        std::abort();
    return 0;
}
