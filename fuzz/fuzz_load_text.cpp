// LoadTextFile with the classifier on any file, every question answered Yes, and the charset
// conversions on the same bytes.
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "textfile/charset.h"
#include "textfile/messages.h"
#include "textfile/textfile.h"

namespace {

class YesPrompts : public qv::Prompts {
public:
    // Yes to every question but trying a wrong passphrase again, which would never end.
    qv::Answer Ask(qv::QuestionKind, qv::Buttons, const std::string& text) override {
        return text == qv::msg::kAskRetryEtxt ? qv::Answer::No : qv::Answer::Yes;
    }
    bool ChooseKeyFile(const std::string&, std::string&) override { return false; }
    std::string AskPassphrase(const std::string&) override { return "passphrase"; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int fd = ::memfd_create("fuzz-load", 0);
    if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    qv::FileState state;
    YesPrompts prompts;
    const bool loaded = qv::LoadTextFile(state, prompts, "/proc/self/fd/" + std::to_string(fd));
    if (loaded && state.EncodingFormat != qv::kEncEtxt)
        for (size_t i = 0; i < state.TextStream.Size(); ++i)
            if (state.TextStream.Data()[i] == '\r')
                std::abort(); // every break became one LF

    bool high = false;
    const bool valid = qv::IsValidUtf8(data, size, &high);
    std::vector<uint8_t> padded(data, data + size);
    padded.insert(padded.end(), {0, 0, 0});
    std::vector<uint8_t> text(size + 1);
    const size_t n = qv::Utf8ToCodePage(padded.data(), size, text.data(), size);
    if (n > size)
        std::abort();
    std::vector<uint8_t> utf8(3 * n + 1);
    const size_t m = qv::CodePageToUtf8(text.data(), n, utf8.data());
    // Valid UTF-8 that the code page holds whole, without a NUL, comes back as it was.
    size_t lost = 1;
    (void)qv::Utf8ToCodePage(padded.data(), size, text.data(), size, &lost);
    if (valid && lost == 0 && std::find(data, data + size, 0) == data + size &&
        (m != size || std::memcmp(utf8.data(), data, size) != 0))
        std::abort();
    return 0;
}
