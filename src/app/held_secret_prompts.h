#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "textfile/file_state.h"
#include "textfile/prompts.h"

namespace qv {

// The prompts of the window, except that the first passphrase and key file asked for are the
// ones the open document already holds: its snapshot, or the file itself changed on disk, is
// sealed with them, and the user gave them before. Asked again only when they do not open it.
class HeldSecretPrompts final : public Prompts {
public:
    HeldSecretPrompts(Prompts& inner, std::string_view passphrase, const std::string& keyFile)
        : inner_(inner), keyFile_(keyFile) {
        passphrase_.Set(passphrase);
    }
    Answer Ask(QuestionKind kind, Buttons buttons, const std::string& text) override {
        return inner_.Ask(kind, buttons, text);
    }
    bool ChooseKeyFile(const std::string& documentName, std::string& path) override {
        if (!keyFile_.empty()) {
            path = std::exchange(keyFile_, {});
            return true;
        }
        return inner_.ChooseKeyFile(documentName, path);
    }
    bool ChooseIdentityFile(const std::string& documentName, const std::string& folder,
                            std::string& path) override {
        if (!keyFile_.empty()) { // an age document's key file is its identity file
            path = std::exchange(keyFile_, {});
            return true;
        }
        return inner_.ChooseIdentityFile(documentName, folder, path);
    }
    std::string AskPassphrase(const std::string& documentName, size_t maxBytes) override {
        if (!passphrase_.empty()) {
            std::string held(passphrase_.view());
            passphrase_.Clear();
            return held;
        }
        return inner_.AskPassphrase(documentName, maxBytes);
    }
    std::function<bool(std::string_view, const uint8_t*, int, uint8_t*)> PassphraseWork() override {
        return inner_.PassphraseWork();
    }
    void ProcessPendingEvents() override { inner_.ProcessPendingEvents(); }

private:
    Prompts& inner_;
    PassphraseBuffer passphrase_;
    std::string keyFile_;
};

} // namespace qv
