#pragma once

// What the file-layer benchmarks share: every question answered Yes, and the code page the
// editor would choose (QUILLVANE_CODEPAGE or the locale).
#include <cstdlib>
#include <string>

#include "textfile/legacy_codepage.h"
#include "textfile/prompts.h"

namespace bench {

class YesPrompts : public qv::Prompts {
public:
    qv::Answer Ask(qv::QuestionKind, qv::Buttons, const std::string&) override { return qv::Answer::Yes; }
    bool ChooseKeyFile(const std::string&, std::string&) override { return false; }
    std::string AskPassphrase(const std::string&, size_t) override { return {}; }
};

inline void ChooseCodePageAsTheEditorDoes() {
    auto env = [](const char* name) { return std::getenv(name); };
    qv::LegacyCodePage::SetInForce(
        qv::LegacyCodePage::Choose(env("QUILLVANE_CODEPAGE"), env("LC_ALL"), env("LC_CTYPE"), env("LANG")));
}

} // namespace bench
