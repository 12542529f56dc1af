// LoadTextFile with the classifier on any file, every question answered Yes, and the charset
// conversions on the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "textfile/charset.h"
#include "textfile/kept_bytes.h"
#include "textfile/legacy_codepage.h"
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
    std::string AskPassphrase(const std::string&, size_t) override { return "passphrase"; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int fd = ::memfd_create("fuzz-load", 0);
    if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    qv::FileState state;
    YesPrompts prompts;
    const bool loaded = qv::LoadTextFile(state, prompts, "/proc/self/fd/" + std::to_string(fd));
    // Whatever the bytes, the editor is given a document's text: UTF-8 and units, nothing else.
    if (loaded && !qv::IsDocumentText(state.TextStream.Data(), state.TextStream.Size()))
        std::abort();

    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string clean = qv::SanitizeUtf8(bytes);
    if (!qv::IsValidUtf8(reinterpret_cast<const uint8_t*>(clean.data()), clean.size()) ||
        (qv::IsValidUtf8(data, size) && clean != bytes))
        std::abort();
    // Any bytes come back through Western as they were.
    const qv::LegacyCodePage& western = qv::LegacyCodePage::Western();
    std::string utf8, back;
    size_t lost = 1;
    if (!western.Decode(bytes, utf8))
        std::abort();
    western.Encode(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size(), back, nullptr, &lost);
    if (back != bytes || lost != 0)
        std::abort();
    return 0;
}
